// The save dialog for assembled pages, as the output steps open it.
#pragma once

class TmdKolbaWorkValue;

namespace kolba::output {

// Opens the save dialog for the assembled pages in the mode the work value's
// PDF_SAVE selects (files or PDF documents). Answers true when the user confirmed;
// the chosen folder, name parts and options are then in the work value.
bool ExecSaveAssemblyDialog(TmdKolbaWorkValue& wv);

}  // namespace kolba::output
