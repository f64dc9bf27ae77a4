// The OCR component over the Tesseract engine: a data folder of ".traineddata"
// files, a language by number or by "+"-joined codes, a picture file, and a
// recognition run that reports its progress in percent.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace kolba::platform {

// Language numbers of the component: 0 its default language (English), 1 a
// custom code list; from 2 on, entry n - 2 of OcrLanguages().
inline constexpr int lgDefault = 0;
inline constexpr int lgCustom = 1;
inline constexpr int lgEnglish = 25;
inline constexpr int lgRussian = 87;

struct TOcrLanguage {
    const char* name;  // English name as the language list shows it
    const char* code;  // data file stem: code + ".traineddata"
};
// The 117 numbered languages, in number order (number = index + 2).
const std::vector<TOcrLanguage>& OcrLanguages();

// The code of a language number; "" for lgCustom and unknown numbers.
QString OcrLanguageCode(int language);

// The codes a "+"-joined list hands to the engine: blanks trimmed, empty parts
// and repeated codes dropped, first occurrence kept ("eng+eng" gives {"eng"}).
QStringList OcrEngineLanguages(const QString& languageCode);

class TOcr {
public:
    TOcr();
    ~TOcr();
    TOcr(const TOcr&) = delete;
    TOcr& operator=(const TOcr&) = delete;

    QString DataPath;         // folder of the ".traineddata" files
    QString PictureFileName;  // image file to recognize (TIFF, PNG, JPEG, BMP...)

    int Language() const { return m_language; }
    // Sets the number and LanguageCode to its code (lgCustom keeps the code).
    void SetLanguage(int language);
    QString LanguageCode() const { return m_languageCode; }
    // Sets the code list; Language becomes the number of a single known code,
    // otherwise lgCustom.
    void SetLanguageCode(const QString& code);

    bool Active() const { return m_active; }
    // True: loads the engine with the languages of LanguageCode from DataPath and
    // recognizes PictureFileName; Text then holds the result. The engine runs on a
    // worker thread while the calling (GUI) thread keeps repainting, with user input
    // held back; OnProgress is called on the calling thread. Throws
    // std::runtime_error when a data file, the picture or the engine fails; Active
    // then stays false. False: ends the activity (Text is kept).
    void SetActive(bool active);

    QString Text() const { return m_text; }

    // Progress of the running recognition, 0..100.
    std::function<void(int percent)> OnProgress;

private:
    void run();

    int m_language = lgRussian;
    QString m_languageCode = QStringLiteral("rus");
    bool m_active = false;
    QString m_text;
};

}  // namespace kolba::platform
