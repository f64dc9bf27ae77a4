// The options program's behaviour without widgets: reading the virtual printer's
// options file named by the registry value path_ini, and writing it back.
#pragma once

#include "platform/Registry.h"
#include "platform/vcl/TStringList.h"

#include <QString>
#include <string>

namespace kolba::printopt {

// The TIFF compression button that is checked (None: no button).
enum class TiffButton { None, LZW, G4, G3 };

// What the form's controls show or hold.
struct OptionControls {
    QString formatButton;  // "bmp", "png", "jpg", "tif", or "" when no button is checked
    TiffButton tiffButton = TiffButton::None;
    bool showProgress = false;  // CheckBox2
    int quality = 50;           // TrackBar1 position, 1..100
    bool qualityShown = false;  // whether load set the slider (Edit1 then shows it)
};

class OptionModel {
public:
    explicit OptionModel(std::string registryFile = platform::RegistryFilePath());

    enum class LoadResult { Loaded, NoProductKey, FileUnreadable };
    // When the form is shown: reads the options file into memory and fills `controls` as
    // far as it got. Messages (missing key, unreadable file) go through the dialog service.
    LoadResult load(OptionControls& controls);

    enum class SaveResult { Saved, NoProductKey, WriteFailed };
    // savereg: sets the ten entries from the controls and writes the file.
    SaveResult savereg(const OptionControls& controls);

    // A format button's click: img_format takes its value.
    void formatChosen(const QString& format) { img_format = format; }

    // The form's public fields.
    QString showprogress;
    QString img_format;
    QString compressTIFF;

    const TStringList& lines() const { return m_lines; }
    QString optionsPath() const { return m_path; }

    static constexpr const char* kProductKey = "SOFTWARE\\Kolba";
    static const QString& registryErrorText();  // "Error read options ! Reinstall Kolba! "

    // Slider position for a q_jpg text: 100 when empty or not an integer, else clamped to 1..100.
    static int qualityFromText(const QString& text);

private:
    void showRegistryError() const;

    std::string m_registryFile;
    QString m_path;
    TStringList m_lines;
    QByteArray m_head;  // first bytes of the file as read (for its byte-order mark)
};

}  // namespace kolba::printopt
