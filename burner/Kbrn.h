/* The disc-burning component's flat C interface (libKBRN.so).
 *
 * A caller creates a project handle, fills its settings and file lists, runs
 * the burning wizard with KBRN_Execute, reads KBRN_GetResult and destroys the
 * handle. docs/burning.md describes the parameter record handed to the
 * engine, the engine's outcome codes and how the options key maps onto the
 * settings files.
 *
 * Texts: the W forms take and give UTF-16 (char16_t), the A forms UTF-8.
 * Returned texts belong to the handle and stay valid until the same setting
 * changes or the handle is destroyed.
 *
 * Values that are window-system handles elsewhere are these here:
 *   owner window  an opaque pointer-sized value of the caller's window system,
 *                 passed on to the engine as given (0: none).
 *   icons         the address of a NUL-terminated UTF-8 path of an image file,
 *                 owned by the caller and kept alive while the handle lives;
 *                 0 means the component's own icon (images/kbrn-32.png and
 *                 images/kbrn-16.png in the engine folder).
 *   options root  KBRN_OPTIONS_USER (the default), KBRN_OPTIONS_MACHINE, or the
 *                 address of a KBRN_OptionsFile naming a settings file of the
 *                 same format (kept alive by the caller). */
#ifndef LOCKMERE_KBRN_H
#define LOCKMERE_KBRN_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(KBRN_BUILDING)
#define KBRN_API __attribute__((visibility("default")))
#else
#define KBRN_API
#endif

typedef struct KBRN_Project* KBRN_HANDLE;
typedef int32_t KBRN_BOOL;
typedef void* KBRN_WINDOW;
typedef const char* KBRN_ICON;
typedef void* KBRN_OPTIONS_ROOT;

#define KBRN_OPTIONS_USER ((KBRN_OPTIONS_ROOT)(uintptr_t)0x80000001u)
#define KBRN_OPTIONS_MACHINE ((KBRN_OPTIONS_ROOT)(uintptr_t)0x80000002u)
#define KBRN_OPTIONS_FILE_MAGIC 0x4B4F5046u /* "KOPF" */

/* A settings file standing in for a registry root. */
typedef struct KBRN_OptionsFile
{
    uint32_t magic; /* KBRN_OPTIONS_FILE_MAGIC */
    const char* path;
} KBRN_OptionsFile;

/* The caller's handlers, called on the thread running KBRN_Execute. */
typedef void (*KBRN_CommandHandler)(KBRN_HANDLE project, int32_t command, int32_t value);
typedef intptr_t (*KBRN_MenuModifyHandler)(KBRN_HANDLE project, int32_t menu);
typedef intptr_t (*KBRN_InitHandler)(KBRN_HANDLE project, void* engineMainWindow);

/* Project types. */
#define KBRN_PROJECT_CHOOSE 0
#define KBRN_PROJECT_DATA_CD 1
#define KBRN_PROJECT_DATA_DISC 2
#define KBRN_PROJECT_AUDIO_CD 3
#define KBRN_PROJECT_COPY_DISC 4
#define KBRN_PROJECT_MP3_DISC 5

/* Life cycle and run. */
KBRN_API KBRN_HANDLE KBRN_CreateW(const char16_t* engineFolder);
KBRN_API KBRN_HANDLE KBRN_CreateA(const char* engineFolder);
KBRN_API void KBRN_Destroy(KBRN_HANDLE project);
KBRN_API KBRN_BOOL KBRN_Execute(KBRN_HANDLE project);
KBRN_API int32_t KBRN_GetResult(KBRN_HANDLE project);
KBRN_API KBRN_BOOL KBRN_SendProblemReport(KBRN_HANDLE project);

/* Text settings. */
#define KBRN_TEXT(Name)                                                                            \
    KBRN_API void KBRN_Set##Name##W(KBRN_HANDLE project, const char16_t* value);                   \
    KBRN_API void KBRN_Set##Name##A(KBRN_HANDLE project, const char* value);                       \
    KBRN_API const char16_t* KBRN_Get##Name##W(KBRN_HANDLE project);                               \
    KBRN_API const char* KBRN_Get##Name##A(KBRN_HANDLE project);
#define KBRN_PREFIXED_TEXT(Prefix, Name)                                                           \
    KBRN_API void KBRN_##Prefix##_Set##Name##W(KBRN_HANDLE project, const char16_t* v);            \
    KBRN_API void KBRN_##Prefix##_Set##Name##A(KBRN_HANDLE project, const char* v);                \
    KBRN_API const char16_t* KBRN_##Prefix##_Get##Name##W(KBRN_HANDLE project);                    \
    KBRN_API const char* KBRN_##Prefix##_Get##Name##A(KBRN_HANDLE project);
#define KBRN_VALUE(Name, Type)                                                                     \
    KBRN_API Type KBRN_Set##Name(KBRN_HANDLE project, Type value);                                 \
    KBRN_API Type KBRN_Get##Name(KBRN_HANDLE project);
#define KBRN_PREFIXED_VALUE(Prefix, Name, Type)                                                    \
    KBRN_API Type KBRN_##Prefix##_Set##Name(KBRN_HANDLE project, Type value);                      \
    KBRN_API Type KBRN_##Prefix##_Get##Name(KBRN_HANDLE project);

KBRN_TEXT(ImageFolder)
KBRN_TEXT(LanguageFolder)
KBRN_TEXT(OptionsRegistryKey)
KBRN_TEXT(LanguageID)
KBRN_TEXT(DefaultLanguageID)
KBRN_TEXT(AppName)
KBRN_TEXT(VisibleCompanyName)
KBRN_TEXT(ProblemReportPostAction)
KBRN_TEXT(ProblemReportPostEncoding)
KBRN_PREFIXED_TEXT(DataDisc, VerifyOptionDisableWarningMessage)
KBRN_PREFIXED_TEXT(DataCD, VerifyOptionDisableWarningMessage)
KBRN_PREFIXED_TEXT(DataDisc, DiscTitle)
KBRN_PREFIXED_TEXT(DataCD, DiscTitle)
KBRN_PREFIXED_TEXT(MP3Disc, VerifyOptionDisableWarningMessage)
KBRN_PREFIXED_TEXT(MP3CD, VerifyOptionDisableWarningMessage)
KBRN_PREFIXED_TEXT(MP3Disc, DiscTitle)
KBRN_PREFIXED_TEXT(MP3CD, DiscTitle)

KBRN_VALUE(OwnerWindow, KBRN_WINDOW)
KBRN_VALUE(BigIcon, KBRN_ICON)
KBRN_VALUE(SmallIcon, KBRN_ICON)
KBRN_VALUE(OptionsRegistryKeyBase, KBRN_OPTIONS_ROOT)
KBRN_VALUE(UserData, void*)
KBRN_VALUE(InitHandler, KBRN_InitHandler)
KBRN_VALUE(CommandHandler, KBRN_CommandHandler)
KBRN_VALUE(MenuModifyHandler, KBRN_MenuModifyHandler)
KBRN_VALUE(ShowMenu, KBRN_BOOL)
KBRN_VALUE(EnableAudioCDProject, KBRN_BOOL)
KBRN_VALUE(EnableMP3DiscProject, KBRN_BOOL)
KBRN_VALUE(EnableMP3CDProject, KBRN_BOOL)
KBRN_VALUE(EnableDataDiscProject, KBRN_BOOL)
KBRN_VALUE(EnableDataCDProject, KBRN_BOOL)
KBRN_VALUE(EnableCopyDiscProject, KBRN_BOOL)
KBRN_VALUE(EnableCopyCDProject, KBRN_BOOL)
KBRN_VALUE(AllowWriteMultipleDiscs, KBRN_BOOL)
KBRN_VALUE(AllowWriteMultipleCDs, KBRN_BOOL)
KBRN_VALUE(ProjectType, int32_t)
KBRN_VALUE(ProjectPageTextStyle, int32_t)
KBRN_VALUE(ProjectPageTextColor, int32_t)
KBRN_VALUE(ProjectPageTextHaloColor, int32_t)
KBRN_PREFIXED_VALUE(AudioCD, IncludeTracksPage, KBRN_BOOL)
KBRN_PREFIXED_VALUE(AudioCD, NormalizeOptionDefault, int32_t)
KBRN_PREFIXED_VALUE(AudioCD, AbortOnInputErrors, KBRN_BOOL)
KBRN_PREFIXED_VALUE(DataDisc, IncludeFilesPage, KBRN_BOOL)
KBRN_PREFIXED_VALUE(DataCD, IncludeFilesPage, KBRN_BOOL)
KBRN_PREFIXED_VALUE(DataDisc, VerifyOptionDefault, int32_t)
KBRN_PREFIXED_VALUE(DataCD, VerifyOptionDefault, int32_t)
KBRN_PREFIXED_VALUE(MP3Disc, IncludeFilesPage, KBRN_BOOL)
KBRN_PREFIXED_VALUE(MP3CD, IncludeFilesPage, KBRN_BOOL)
KBRN_PREFIXED_VALUE(MP3Disc, VerifyOptionDefault, int32_t)
KBRN_PREFIXED_VALUE(MP3CD, VerifyOptionDefault, int32_t)

/* Help file and topic per wizard page; the getters give null for an unknown
 * page. */
KBRN_API void KBRN_SetHelpFileW(KBRN_HANDLE project, int32_t page, const char16_t* value);
KBRN_API void KBRN_SetHelpFileA(KBRN_HANDLE project, int32_t page, const char* value);
KBRN_API const char16_t* KBRN_GetHelpFileW(KBRN_HANDLE project, int32_t page);
KBRN_API const char* KBRN_GetHelpFileA(KBRN_HANDLE project, int32_t page);
KBRN_API void KBRN_SetHelpTopicW(KBRN_HANDLE project, int32_t page, const char16_t* value);
KBRN_API void KBRN_SetHelpTopicA(KBRN_HANDLE project, int32_t page, const char* value);
KBRN_API const char16_t* KBRN_GetHelpTopicW(KBRN_HANDLE project, int32_t page);
KBRN_API const char* KBRN_GetHelpTopicA(KBRN_HANDLE project, int32_t page);

/* Lists. Plug-in objects are opaque values passed on as given; the caller
 * keeps them alive while the handle lives. */
KBRN_API void KBRN_AddPluginFolderW(KBRN_HANDLE project, const char16_t* folder);
KBRN_API void KBRN_AddPluginFolderA(KBRN_HANDLE project, const char* folder);
KBRN_API void KBRN_AddPluginObject(KBRN_HANDLE project, void* object);
KBRN_API void KBRN_AudioCD_AddFileW(KBRN_HANDLE project, const char16_t* file, void* unused);
KBRN_API void KBRN_AudioCD_AddFileA(KBRN_HANDLE project, const char* file, void* unused);

#define KBRN_ADDERS(Prefix)                                                                        \
    KBRN_API void KBRN_##Prefix##_AddSingleFileW(KBRN_HANDLE project, const char16_t* source,      \
                                                 const char16_t* target, int32_t flags);           \
    KBRN_API void KBRN_##Prefix##_AddSingleFileA(KBRN_HANDLE project, const char* source,          \
                                                 const char* target, int32_t flags);               \
    KBRN_API void KBRN_##Prefix##_AddFilesW(KBRN_HANDLE project, const char16_t* pattern,          \
                                            const char16_t* target, int32_t flags);                \
    KBRN_API void KBRN_##Prefix##_AddFilesA(KBRN_HANDLE project, const char* pattern,              \
                                            const char* target, int32_t flags);                    \
    KBRN_API void KBRN_##Prefix##_AddFilesAndFoldersW(                                             \
        KBRN_HANDLE project, const char16_t* pattern, const char16_t* target, int32_t flags);      \
    KBRN_API void KBRN_##Prefix##_AddFilesAndFoldersA(KBRN_HANDLE project, const char* pattern,    \
                                                      const char* target, int32_t flags);          \
    KBRN_API void KBRN_##Prefix##_CreateFolderW(KBRN_HANDLE project, const char16_t* folder,       \
                                                int32_t flags);                                    \
    KBRN_API void KBRN_##Prefix##_CreateFolderA(KBRN_HANDLE project, const char* folder,           \
                                                int32_t flags);
KBRN_ADDERS(DataDisc)
KBRN_ADDERS(DataCD)
KBRN_ADDERS(MP3Disc)
KBRN_ADDERS(MP3CD)

#undef KBRN_TEXT
#undef KBRN_PREFIXED_TEXT
#undef KBRN_VALUE
#undef KBRN_PREFIXED_VALUE
#undef KBRN_ADDERS

#ifdef __cplusplus
}
#endif

#endif
