// The Word and Writer export of the assembled pages: one picture per page, or
// the recognized texts, into a new document left open for the user.
#pragma once

#include "shell/DocumentOperations.h"

class TKolbaWorkValue;
class TmdKolbaWorkValue;

namespace kolba::office {

class TOfficeOperations final : public IOfficeOperations {
public:
    // With ownsConnection the destructor drops every office reference and the
    // connection (the program's end); the documents stay open in the office.
    explicit TOfficeOperations(TKolbaWorkValue& wv, bool ownsConnection = true);
    ~TOfficeOperations() override;

    void GoToWord() override;
    void GoToWordOCR() override;
    void GoToOpenOffice() override;
    void GoToOpenOfficeOCR() override;

private:
    void exportToWord(bool texts);
    TmdKolbaWorkValue& wv() const;
    TKolbaWorkValue& m_wv;
    bool m_ownsConnection;
};

// The Writer frame size of a page in 1/100 mm: whole millimetres times 100.
int PageFrameSize(int pixels, int dpi);

}  // namespace kolba::office
