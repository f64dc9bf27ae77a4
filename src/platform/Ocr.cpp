// The OCR component over the Tesseract engine.
#include "platform/Ocr.h"

#include "platform/BusyInput.h"
#include "platform/LazyModule.h"
#include "platform/modules/OcrEngine.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QThread>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <string>

namespace kolba::platform {

// The list is built on the first call and kept for the program's life. A language's number is its
// index plus 2, so inserting, removing or reordering an entry renumbers every language after it.
// lgEnglish (25) and lgRussian (87) depend on the positions of "eng" (index 23) and "rus" (index
// 85).
const std::vector<TOcrLanguage>& OcrLanguages()
{
    static const std::vector<TOcrLanguage> languages = {
        {"Afrikaans", "afr"},
        {"Amharic", "amh"},
        {"Arabic", "ara"},
        {"Assamese", "asm"},
        {"Azerbaijani", "aze"},
        {"AzerbaijaniCyrilic", "aze_cyrl"},
        {"Belarusian", "bel"},
        {"Bengali", "ben"},
        {"Tibetan", "bod"},
        {"Bosnian", "bos"},
        {"Breton", "bre"},
        {"Bulgarian", "bul"},
        {"CatalanValencian", "cat"},
        {"Cebuano", "ceb"},
        {"Czech", "ces"},
        {"ChineseSimplified", "chi_sim"},
        {"ChineseTraditional", "chi_tra"},
        {"Cherokee", "chr"},
        {"Welsh", "cym"},
        {"Danish", "dan"},
        {"German", "deu"},
        {"Dzongkha", "dzo"},
        {"GreekModern", "ell"},
        {"English", "eng"},
        {"EnglishMiddle", "enm"},
        {"Esperanto", "epo"},
        {"Math", "equ"},
        {"Estonian", "est"},
        {"Basque", "eus"},
        {"Persian", "fas"},
        {"Finnish", "fin"},
        {"French", "fra"},
        {"Frankish", "frk"},
        {"FrenchMiddle", "frm"},
        {"Irish", "gle"},
        {"Galician", "glg"},
        {"GreekAncient", "grc"},
        {"Gujarati", "guj"},
        {"HaitianCreole", "hat"},
        {"Hebrew", "heb"},
        {"Hindi", "hin"},
        {"Croatian", "hrv"},
        {"Hungarian", "hun"},
        {"Inuktitut", "iku"},
        {"Indonesian", "ind"},
        {"Icelandic", "isl"},
        {"Italian", "ita"},
        {"ItalianOld", "ita_old"},
        {"Javanese", "jav"},
        {"Japanese", "jpn"},
        {"Kannada", "kan"},
        {"Georgian", "kat"},
        {"GeorgianOld", "kat_old"},
        {"Kazakh", "kaz"},
        {"CentralKhmer", "khm"},
        {"Kirghiz", "kir"},
        {"Korean", "kor"},
        {"KoreanVertical", "kor_vert"},
        {"Kurdish", "kur"},
        {"KurdishArabic", "kur_ara"},
        {"Lao", "lao"},
        {"Latin", "lat"},
        {"Latvian", "lav"},
        {"Lithuanian", "lit"},
        {"Luxembourgish", "ltz"},
        {"Malayalam", "mal"},
        {"Marathi", "mar"},
        {"Macedonian", "mkd"},
        {"Maltese", "mlt"},
        {"Mongolian", "mon"},
        {"Maori", "mri"},
        {"Malay", "msa"},
        {"Burmese", "mya"},
        {"Nepali", "nep"},
        {"DutchFlemish", "nld"},
        {"Norwegian", "nor"},
        {"Occitan", "oci"},
        {"Oriya", "ori"},
        {"OSD", "osd"},
        {"Panjabi", "pan"},
        {"Polish", "pol"},
        {"Portuguese", "por"},
        {"Pushto", "pus"},
        {"Quechua", "que"},
        {"Romanian", "ron"},
        {"Russian", "rus"},
        {"Sanskrit", "san"},
        {"Sinhala", "sin"},
        {"Slovak", "slk"},
        {"Slovenian", "slv"},
        {"Sindhi", "snd"},
        {"Spanish", "spa"},
        {"SpanishOld", "spa_old"},
        {"Albanian", "sqi"},
        {"Serbian", "srp"},
        {"SerbianLatin", "srp_latn"},
        {"Sundanese", "sun"},
        {"Swahili", "swa"},
        {"Swedish", "swe"},
        {"Syriac", "syr"},
        {"Tamil", "tam"},
        {"Tatar", "tat"},
        {"Telugu", "tel"},
        {"Tajik", "tgk"},
        {"Tagalog", "tgl"},
        {"Thai", "tha"},
        {"Tigrinya", "tir"},
        {"Tonga", "ton"},
        {"Turkish", "tur"},
        {"Uighur", "uig"},
        {"Ukrainian", "ukr"},
        {"Urdu", "urd"},
        {"Uzbek", "uzb"},
        {"UzbekCyrilic", "uzb_cyrl"},
        {"Vietnamse", "vie"},
        {"Yiddish", "yid"},
        {"Yoruba", "yor"},
    };
    return languages;
}

// Maps a number to its table code. For example, 87 gives all[85], which is "rus". lgDefault
// bypasses the table, and lgCustom (1), negative numbers and numbers past the table's end give an
// empty string, which run() later rejects.
QString OcrLanguageCode(int language)
{
    if (language == lgDefault)
        return QStringLiteral("eng");
    const auto& all = OcrLanguages();
    // The second test is done on language - 2, so the index is bounds-checked before the size_t
    // cast. Numbers from 2 up to size + 1 pass.
    if (language < 2 || language - 2 >= static_cast<int>(all.size()))
        return {};
    return QString::fromLatin1(all[static_cast<size_t>(language - 2)].code);
}

// Splits on '+', trims each part, and keeps only the first copy of a code. For example, " rus +
// eng+rus+" gives {"rus", "eng"}. The duplicate test is case-sensitive, so "eng+ENG" keeps both
// parts.
QStringList OcrEngineLanguages(const QString& languageCode)
{
    QStringList codes;
    for (const QString& part : languageCode.split(QLatin1Char('+'))) {
        const QString code = part.trimmed();
        if (!code.isEmpty() && !codes.contains(code))
            codes.append(code);
    }
    return codes;
}

TOcr::TOcr() = default;
TOcr::~TOcr() = default;

// lgCustom leaves m_languageCode as it was, so switching to custom keeps the current code list.
// Any other number overwrites the code, and an unknown number leaves it empty.
void TOcr::SetLanguage(int language)
{
    m_language = language;
    if (language != lgCustom)
        m_languageCode = OcrLanguageCode(language);
}

// Only an exact, case-sensitive match with a single table code gives a number. "eng" becomes 25,
// but "eng+rus", " eng" and "ENG" all stay lgCustom. The code string itself is stored as given
// either way.
void TOcr::SetLanguageCode(const QString& code)
{
    m_languageCode = code;
    m_language = lgCustom;
    const auto& all = OcrLanguages();
    for (size_t i = 0; i < all.size(); ++i) {
        if (code == QLatin1String(all[i].code)) {
            m_language = static_cast<int>(i) + 2;
            break;
        }
    }
}

// run() throws before m_active is set, so a failed recognition leaves Active false. Activating
// again while already active runs recognition again.
void TOcr::SetActive(bool active)
{
    if (!active) {
        m_active = false;
        return;
    }
    run();
    m_active = true;
}

// Every check (codes, each data file, the picture) is done before the engine module is loaded. A
// missing file is therefore reported without mapping the library.
void TOcr::run()
{
    const QStringList codes = OcrEngineLanguages(m_languageCode);
    if (codes.isEmpty())
        throw std::runtime_error("No OCR language is set");
    for (const QString& code : codes) {
        const QString file = DataPath + QLatin1Char('/') + code + QStringLiteral(".traineddata");
        if (!QFileInfo(file).isFile())
            throw std::runtime_error("The OCR language data file " + file.toStdString() + " is missing");
    }
    if (!QFileInfo(PictureFileName).isFile())
        throw std::runtime_error("The picture " + PictureFileName.toStdString() + " is missing");

    // Text is cleared only after the checks pass, so a failed check keeps the previous result. An
    // engine failure leaves Text empty.
    m_text.clear();
    // The worker gets std::string copies rather than the QString members, and the lambda captures
    // these locals by reference. A future from std::async blocks in its destructor, so the locals
    // outlive the worker even when get() rethrows.
    const std::string dataPath = DataPath.toStdString();
    const std::string languages = codes.join(QLatin1Char('+')).toStdString();
    const std::string picture = PictureFileName.toStdString();
    // Loads libkolba_<module>.so on first use and may throw std::runtime_error. Nothing has been
    // started yet at this point.
    TOcrEngine& engine = ModuleEntry<TOcrEngine>(kOcrEngineModule, kOcrEngineEntry);
    // The worker writes this value and this thread polls it. Relaxed order is enough because only
    // the number itself is read.
    std::atomic<int> percent{0};
    std::future<std::string> result =
        std::async(std::launch::async, [&] { return engine.Recognize(dataPath, languages, picture, percent); });

    QCoreApplication* app = QCoreApplication::instance();
    // Only the application's main thread gets a busy-input guard and event processing. Any other
    // thread just polls.
    const bool guiThread = app && QThread::currentThread() == app->thread();
    // Starting at -1 makes the first poll report, even when it reads 0.
    int reported = -1;
    // Calls OnProgress only when the percentage has changed, and always on the calling thread.
    auto report = [&] {
        const int p = percent.load(std::memory_order_relaxed);
        if (p != reported && OnProgress) {
            reported = p;
            OnProgress(p);
        }
    };
    {
        // The guard lives in this inner block, so it is released before get() can rethrow the
        // engine's exception.
        std::unique_ptr<TBusyInput> busy = guiThread ? std::make_unique<TBusyInput>() : nullptr;
        // Polls every 15 ms on the GUI thread so that repaints stay smooth, with each
        // processEvents call limited to 10 ms. Other threads poll every 50 ms.
        while (result.wait_for(std::chrono::milliseconds(guiThread ? 15 : 50)) != std::future_status::ready) {
            if (guiThread)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            report();
        }
    }
    // get() rethrows any exception from Recognize. In that case the final report below is skipped.
    m_text = QString::fromStdString(result.get());
    // The engine's last report may stop short of the end.
    percent.store(100, std::memory_order_relaxed);
    // Sends 100 once, unless 100 was already the last value reported.
    report();
}

}  // namespace kolba::platform
