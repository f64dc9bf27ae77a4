// Recognition of one assembled page, called by the assembly loop in recognition mode.
#pragma once

#include <QString>

class TmdKolbaWorkValue;

namespace kolba::output {

// Recognizes the page just written (Path_Assembly + AssemblyParams.ImgRESULT) in
// the work value's OCR language, with the footer's progress, and appends its text
// to OCRFullText. Answers the text as the assembly record keeps it (ending with CR LF).
// Throws std::runtime_error when the engine or its language data cannot be used.
QString RecognizeAssemblyPage(TmdKolbaWorkValue& wv);

}  // namespace kolba::output
