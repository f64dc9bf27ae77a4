// The text of one recognized page as the assembly record keeps it.
#pragma once

#include <QString>

namespace kolba::output {

// The engine's text with its lines ended by CR LF and its trailing empty lines
// dropped, then one CR LF; an empty text gives one CR LF.
QString OcrPageText(const QString& engineText);

}  // namespace kolba::output
