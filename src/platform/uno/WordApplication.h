// "Word.Application": a small word-processor object model over the Writer
// connection: Documents.Add, the document's PageSetup (points), Selection with
// Font, InlineShapes.AddPicture, InsertBreak, TypeText, TypeParagraph, and the
// application's Visible.
#pragma once

#include "platform/uno/OleVariant.h"

namespace kolba::ole {

// A new application object; it connects to the office on first use.
OleVariant CreateWordApplication();

}  // namespace kolba::ole
