// The document printer.
#include "office/uOOPrinter.h"

#include <stdexcept>

namespace kolba::office {

// Fetches the whole settings array through getter and returns the Value of the first element whose
// Name matches name without regard to case, so "papersize" finds "PaperSize"; when nothing
// matches, the result is a default-constructed OleVariant.
OleVariant TOOPrinter::lookup(const char* getter, const char* name) const
{
    const OleVariant settings = conv::Method(FDocument, getter);
    const QString wanted = QString::fromLatin1(name).toLower();
    for (const OleVariant& p : settings.ToArray()) {
        if (p.Get(QStringLiteral("Name")).ToString().toLower() == wanted)
            return p.Get(QStringLiteral("Value"));
    }
    return {};
}

// Reads the settings array, sets Value on the first element whose Name matches name
// case-insensitively, then hands the whole array to setter; when no element matches, the array
// still goes back to setter unchanged.
void TOOPrinter::update(const char* getter, const char* setter, const char* name, const OleVariant& v)
{
    OleVariant settings = conv::Method(FDocument, getter);
    const QString wanted = QString::fromLatin1(name).toLower();
    for (const OleVariant& p : settings.ToArray()) {
        if (p.Get(QStringLiteral("Name")).ToString().toLower() == wanted) {
            p.Set(QStringLiteral("Value"), v);
            break;
        }
    }
    conv::Method(FDocument, setter, {settings});
}

TOpenSize TOOPrinter::PaperSize() const
{
    const OleVariant size = lookup("GetPrinter", "PaperSize");
    return {size.Get(QStringLiteral("Width")).ToInt(), size.Get(QStringLiteral("Height")).ToInt()};
}

// Unlike update, this matches the element name exactly as "PaperSize" and changes only Width and
// Height inside its current Value; SetPrinter is called only when that element is found, otherwise
// nothing is written.
void TOOPrinter::SetPaperSize(const TOpenSize& v)
{
    OleVariant settings = conv::Method(FDocument, "GetPrinter");
    for (const OleVariant& p : settings.ToArray()) {
        if (p.Get(QStringLiteral("Name")).ToString() == QLatin1String("PaperSize")) {
            OleVariant size = p.Get(QStringLiteral("Value"));
            size.Set(QStringLiteral("Width"), OleVariant(v.Width));
            size.Set(QStringLiteral("Height"), OleVariant(v.Height));
            p.Set(QStringLiteral("Value"), size);
            conv::Method(FDocument, "SetPrinter", {settings});
            return;
        }
    }
}

void TOOPrinter::SetCopyCount(int v)
{
    if (v <= 0)
        throw std::range_error("CopyCount property must be greater then 0.");
    // Only stored here; the count reaches the office when print runs with optCopyCount in its
    // options.
    FCopyCount = v;
}

// Builds one property value per option present in Options, in the fixed order CopyCount, FileName,
// Collate, Pages, and passes them as one array argument to method; with optCopyCount and optPages
// the array has two entries, with no options it is empty.
void TOOPrinter::print(const char* method, TOpenPT Options)
{
    OleVariant manager = conv::ServiceManager();
    std::vector<OleVariant> props;
    if (Options.Has(optCopyCount))
        props.push_back(NewPropertyValue(manager, QStringLiteral("CopyCount"), OleVariant(FCopyCount)));
    if (Options.Has(optFileName))
        props.push_back(NewPropertyValue(manager, QStringLiteral("FileName"), OleVariant(FFileName)));
    if (Options.Has(optCollate))
        props.push_back(NewPropertyValue(manager, QStringLiteral("Collate"), OleVariant(FCollate)));
    if (Options.Has(optPages))
        props.push_back(NewPropertyValue(manager, QStringLiteral("Pages"), OleVariant(FPages)));
    conv::Method(FDocument, method, {OleVariant(std::move(props))});
}

}  // namespace kolba::office
