/* Uses the language manager from C, so that qel_lang.h stays a C header. */
#include "lang/qel_lang.h"

#include <string.h>

int qelLangTestCallFromC(const char* folder)
{
    qelLangMan* manager = qelLangMan_create(folder, "lockmere-", "zeltvane");
    const char* text;
    int32_t count;
    if (manager == NULL) {
        return -1;
    }
    count = qelLangMan_getLangCount(manager);
    qelLangMan_setCurrentLang(manager, count > 0 ? 0 : -1);
    text = qelLangMan_getLocalString(manager, "zelt.button.cancel", "Cancel");
    count = count * 10 + (strcmp(text, "Cancel") != 0 ? 1 : 0);
    qelLangMan_destroy(manager);
    return count;
}
