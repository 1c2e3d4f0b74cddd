// KRSTRMRS.DLL: the language module taken when none is numbered for the
// user's language.
#include "resources/speaker_dialogs.h"

KRS_MODULE_RESOURCES(krs::resources::kLanguageModuleResources<krs::resources::kEnglishTexts>);
