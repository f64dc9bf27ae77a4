// Temporary page recognition: recognizes nothing, until the engine replaces this file.
#include "output/uRecognizePage.h"

#include "shell/mdKolbaValue.h"

namespace kolba::output {

QString RecognizeAssemblyPage(TmdKolbaWorkValue& wv)
{
    wv.OCRFullText.Add(QString());
    return QStringLiteral("\r\n");
}

}  // namespace kolba::output
