/*
 * qel_lang: the language manager. Reads the language files of one folder and
 * hands out the texts of the current language by dotted key.
 *
 * Plain C interface: strings are UTF-8 and NUL-terminated; indexes are 32-bit
 * signed, -1 meaning "none". No call throws or aborts on bad arguments: a null
 * handle, a null string or an index out of range gives the documented empty
 * result. Every string returned stays owned by the manager and remains valid
 * until qelLangMan_destroy, unless stated otherwise; callers copy it at once.
 *
 * Threads: after qelLangMan_create returns, the handle may be used from any
 * number of threads at once; only qelLangMan_destroy must not overlap other
 * calls on the same handle.
 */
#ifndef QEL_LANG_H
#define QEL_LANG_H

#ifdef __cplusplus
#include <cstdint>
#else
#include <stdint.h>
#endif

#if defined(QEL_LANG_BUILDING)
#define QEL_LANG_API __attribute__((visibility("default")))
#else
#define QEL_LANG_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The manager's handle; opaque to callers. */
#ifdef __cplusplus
struct qelLangMan;
#else
typedef struct qelLangMan qelLangMan;
#endif

/*
 * Reads every file named <prefix><id>.qellang in `folder` (not its
 * sub-folders). Files that are malformed, unreadable, larger than 4 MiB,
 * whose header id differs from the id in their name, or whose header names
 * another product than `product` are skipped without any message. Languages
 * are ordered by id. A missing folder gives a manager with no languages.
 * Returns null only when memory runs out or an argument is null.
 */
QEL_LANG_API qelLangMan* qelLangMan_create(const char* folder, const char* prefix,
                                           const char* product);

/* Releases the manager and every string it handed out. Null is ignored. */
QEL_LANG_API void qelLangMan_destroy(qelLangMan* manager);

/* Number of languages found; 0 for a null handle. */
QEL_LANG_API int32_t qelLangMan_getLangCount(const qelLangMan* manager);

/* Index of the language whose id equals `id` ignoring ASCII case, or -1. */
QEL_LANG_API int32_t qelLangMan_findLangWithMatchingID(const qelLangMan* manager, const char* id);

/* Makes `index` current; -1 clears it. Other values out of range are ignored. */
QEL_LANG_API void qelLangMan_setCurrentLang(qelLangMan* manager, int32_t index);

/* Index of the current language, or -1 when none is current. */
QEL_LANG_API int32_t qelLangMan_getCurrentLang(const qelLangMan* manager);

/*
 * Header texts of language `index`: its id (lower case, e.g. "de-de"), English
 * and native names and sub-names, and comment. "" for an index out of range.
 */
QEL_LANG_API const char* qelLangMan_getLangID(const qelLangMan* manager, int32_t index);
QEL_LANG_API const char* qelLangMan_getEnglishLangName(const qelLangMan* manager, int32_t index);
QEL_LANG_API const char* qelLangMan_getNativeLangName(const qelLangMan* manager, int32_t index);
QEL_LANG_API const char* qelLangMan_getEnglishSubLangName(const qelLangMan* manager, int32_t index);
QEL_LANG_API const char* qelLangMan_getNativeSubLangName(const qelLangMan* manager, int32_t index);
QEL_LANG_API const char* qelLangMan_getLangComment(const qelLangMan* manager, int32_t index);

/*
 * The current language's text for `key`, or else `defaultText` itself (the
 * pointer passed in, valid as long as the caller keeps it), or "" when that
 * is null. Never null.
 */
QEL_LANG_API const char* qelLangMan_getLocalString(const qelLangMan* manager, const char* key,
                                                   const char* defaultText);

/*
 * Full path of the regular file <folder>/<prefix><id><extension>, for example
 * the help page or language file of one language. A file whose name differs
 * only in ASCII case is accepted when the exact name does not exist. Null
 * when there is no such file, when an argument is null or `id` is empty, or
 * when prefix, id or extension contain "/" (they never lead out of `folder`).
 */
QEL_LANG_API const char* qelLangMan_findLocalFile(qelLangMan* manager, const char* folder,
                                                  const char* prefix, const char* extension,
                                                  const char* id);

#ifdef __cplusplus
}
#endif

#endif /* QEL_LANG_H */
