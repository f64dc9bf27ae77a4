// The "Word.Application" object model, built on late-bound Writer calls.
#include "platform/uno/WordApplication.h"

#include <QFileInfo>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace kolba::ole {
namespace {

// Case-insensitive match of a member or argument name against a Latin-1 literal. Every dispatcher
// below uses it, so a script may write "fontname" or "FONTNAME" and reach the same member.
bool Is(const QString& a, const char* b)
{
    return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

// Throws an EOleError naming the object and the member. Because it is [[noreturn]], the Get, Call
// and Member functions can end on it without a return statement.
[[noreturn]] void Unknown(const char* object, const QString& name)
{
    throw EOleError(QStringLiteral("%1 has no member %2").arg(QLatin1String(object), name));
}

// Converts points to Writer's hundredths of a millimetre, with 72 points and 2540 hundredths to
// the inch. For example, 72 pt gives 2540 and 10.3 pt gives lround(363.36) = 363.
int PointsTo100thMm(double pt)
{
    return static_cast<int>(std::lround(pt * 2540.0 / 72.0));
}

// Builds a PropertyValue struct through the service manager's bridge and fills in Name and Value.
// Add, AddPicture and SaveAs pass these structs in the argument arrays of their Writer calls.
OleVariant Prop(const OleVariant& smgr, const char* name, const OleVariant& value)
{
    OleVariant p = smgr.Call(QStringLiteral("Bridge_GetStruct"), {OleVariant("com.sun.star.beans.PropertyValue")});
    p.Set(QStringLiteral("Name"), OleVariant(name));
    p.Set(QStringLiteral("Value"), value);
    return p;
}

// Returns the first argument whose name matches, ignoring case, or null when none matches. The
// pointer points into args, so it is only valid while that vector lives.
const NamedArg* FindArg(const std::vector<NamedArg>& args, const char* name)
{
    for (const auto& a : args)
        if (Is(a.name, name))
            return &a;
    return nullptr;
}

// One open document: the Writer model and its view cursor.
struct WordDocState {
    // The service manager that Add created for this document; it makes the PropertyValue structs
    // and the graphic provider used later.
    OleVariant smgr;
    // The Writer document model. Close clears it, and later code checks IsObject before calling
    // into it.
    OleVariant model;
    OleVariant cursor;  // the view cursor: Word's selection

    // Looks up the cursor's page style name on each call, then fetches that style from the model's
    // PageStyles family. Page settings therefore follow the page style in use wherever the
    // selection currently is.
    OleVariant PageStyle() const
    {
        const QString name = cursor.Get(QStringLiteral("PageStyleName")).ToString();
        return model.Get(QStringLiteral("StyleFamilies"))
            .Call(QStringLiteral("getByName"), {OleVariant("PageStyles")})
            .Call(QStringLiteral("getByName"), {OleVariant(name)});
    }
};

// Reads and writes the current page style's lengths in points. Get divides by 2540/72, so 2540
// becomes 72.0, while Set rounds through PointsTo100thMm. A round trip can therefore drift:
// setting 10.3 stores 363, which reads back as about 10.29.
class WordPageSetup final : public IOleObject {
public:
    explicit WordPageSetup(std::shared_ptr<WordDocState> d) : m_doc(std::move(d)) {}
    OleVariant Get(const QString& name) override
    {
        const QString member = Member(name);
        return OleVariant(m_doc->PageStyle().Get(member).ToDouble() * 72.0 / 2540.0);
    }
    void Set(const QString& name, const OleVariant& v) override
    {
        m_doc->PageStyle().Set(Member(name), OleVariant(PointsTo100thMm(v.ToDouble())));
    }
    // A call with no arguments reads the property, as a script may call a property like a method.
    // Any call with arguments fails.
    OleVariant Call(const QString& name, const std::vector<OleVariant>& args) override
    {
        if (args.empty())
            return Get(name);
        Unknown("PageSetup", name);
    }

private:
    // Word's distances of header and footer become Writer's distance between
    // header (footer) and body; they take effect when a header is switched on.
    static QString Member(const QString& name)
    {
        // Maps Word's names to Writer page-style properties. A name not in this table makes Member
        // throw, so Get and Set reach only these nine properties.
        static const char* const map[][2] = {{"TopMargin", "TopMargin"},
                                             {"BottomMargin", "BottomMargin"},
                                             {"LeftMargin", "LeftMargin"},
                                             {"RightMargin", "RightMargin"},
                                             {"Gutter", "GutterMargin"},
                                             {"HeaderDistance", "HeaderBodyDistance"},
                                             {"FooterDistance", "FooterBodyDistance"},
                                             {"PageWidth", "Width"},
                                             {"PageHeight", "Height"}};
        for (const auto& m : map)
            if (Is(name, m[0]))
                return QString::fromLatin1(m[1]);
        Unknown("PageSetup", name);
    }
    std::shared_ptr<WordDocState> m_doc;
};

// Reads and writes character properties on the view cursor, so they act on the selection or on the
// insertion point. Size is converted to a double before it is written as CharHeight; Name is
// passed on as given.
class WordFont final : public IOleObject {
public:
    explicit WordFont(std::shared_ptr<WordDocState> d) : m_doc(std::move(d)) {}
    OleVariant Get(const QString& name) override { return m_doc->cursor.Get(Member(name)); }
    void Set(const QString& name, const OleVariant& v) override
    {
        if (Is(name, "Size"))
            m_doc->cursor.Set(QStringLiteral("CharHeight"), OleVariant(v.ToDouble()));
        else
            m_doc->cursor.Set(Member(name), v);
    }
    OleVariant Call(const QString& name, const std::vector<OleVariant>& args) override
    {
        if (args.empty())
            return Get(name);
        Unknown("Font", name);
    }

private:
    static QString Member(const QString& name)
    {
        if (Is(name, "Name"))
            return QStringLiteral("CharFontName");
        if (Is(name, "Size"))
            return QStringLiteral("CharHeight");
        Unknown("Font", name);
    }
    std::shared_ptr<WordDocState> m_doc;
};

// Count reads the number of graphic objects in the whole document, not only those in the
// selection.
class WordInlineShapes final : public IOleObject {
public:
    explicit WordInlineShapes(std::shared_ptr<WordDocState> d) : m_doc(std::move(d)) {}
    OleVariant Get(const QString& name) override
    {
        if (Is(name, "Count"))
            return m_doc->model.Call(QStringLiteral("getGraphicObjects")).Get(QStringLiteral("Count"));
        Unknown("InlineShapes", name);
    }
    void Set(const QString& name, const OleVariant&) override { Unknown("InlineShapes", name); }
    // Gives positional arguments Word's parameter names in order, so AddPicture(path) becomes
    // FileName=path. Only the first three arguments are named and anything after them is dropped.
    // CallNamed reads only FileName.
    OleVariant Call(const QString& name, const std::vector<OleVariant>& args) override
    {
        std::vector<NamedArg> named;
        static const char* const order[] = {"FileName", "LinkToFile", "SaveWithDocument"};
        for (size_t i = 0; i < args.size() && i < 3; ++i)
            named.push_back({QString::fromLatin1(order[i]), args[i]});
        return CallNamed(name, named);
    }
    OleVariant CallNamed(const QString& name, const std::vector<NamedArg>& args) override
    {
        if (!Is(name, "AddPicture"))
            Unknown("InlineShapes", name);
        const NamedArg* file = FindArg(args, "FileName");
        if (!file)
            throw EOleError(QStringLiteral("AddPicture: FileName is missing"));
        const QString path = file->value.ToString();
        // Checks that the file exists before the path is turned into a URL and handed to the
        // graphic provider. A missing file therefore produces a clear error.
        if (!QFileInfo::exists(path))
            throw EOleError(QStringLiteral("The file %1 could not be found").arg(path));
        const WordDocState& d = *m_doc;
        // The local path becomes an encoded file URL, so spaces and non-ASCII characters reach
        // Writer percent-encoded.
        const OleVariant url = OleVariant(QString::fromUtf8(QUrl::fromLocalFile(path).toEncoded()));
        OleVariant provider =
            d.smgr.Call(QStringLiteral("CreateInstance"), {OleVariant("com.sun.star.graphic.GraphicProvider")});
        const std::vector<OleVariant> props{Prop(d.smgr, "URL", url)};
        OleVariant graphic = provider.Call(QStringLiteral("queryGraphic"), {OleVariant(props)});
        // An empty result means the provider could not read the file as a picture.
        if (graphic.IsEmpty())
            throw EOleError(QStringLiteral("The picture %1 could not be read").arg(path));
        OleVariant shape =
            d.model.Call(QStringLiteral("createInstance"), {OleVariant("com.sun.star.text.TextGraphicObject")});
        shape.Set(QStringLiteral("AnchorType"), OleVariant(1));  // as character: it stays in its paragraph
        shape.Set(QStringLiteral("Graphic"), graphic);
        // The picture's own size, shrunk to the page's text area when larger.
        OleVariant size = graphic.Get(QStringLiteral("Size100thMM"));
        double w = size.Get(QStringLiteral("Width")).ToDouble();
        double h = size.Get(QStringLiteral("Height")).ToDouble();
        if (w <= 0 || h <= 0) {
            OleVariant px = graphic.Get(QStringLiteral("SizePixel"));
            // For example, 960 pixels becomes 960 × 2540 / 96 = 25400 hundredths of a millimetre,
            // that is 254 mm.
            w = px.Get(QStringLiteral("Width")).ToDouble() * 2540.0 / 96.0;
            h = px.Get(QStringLiteral("Height")).ToDouble() * 2540.0 / 96.0;
        }
        // The usable area is the page size minus its margins, taken from the current page style in
        // the same units as the picture. The height loses another 100.
        OleVariant style = d.PageStyle();
        const double areaW = style.Get(QStringLiteral("Width")).ToDouble() -
                             style.Get(QStringLiteral("LeftMargin")).ToDouble() -
                             style.Get(QStringLiteral("RightMargin")).ToDouble();
        const double areaH = style.Get(QStringLiteral("Height")).ToDouble() -
                             style.Get(QStringLiteral("TopMargin")).ToDouble() -
                             style.Get(QStringLiteral("BottomMargin")).ToDouble() - 100;
        // The scale k is never above 1, so small pictures keep their size and large ones shrink to
        // fit both limits with their proportions kept. For example, w=30000 with areaW=17000 gives
        // k≈0.567 and a width of 17000. When both sizes stay zero, no size is set.
        if (w > 0 && h > 0) {
            const double k = std::min({1.0, areaW / w, areaH / h});
            shape.Set(QStringLiteral("Width"), OleVariant(static_cast<int>(std::floor(w * k))));
            shape.Set(QStringLiteral("Height"), OleVariant(static_cast<int>(std::floor(h * k))));
        }
        // The picture goes in at the view cursor with absorb false, so any selected text stays.
        OleVariant text = d.cursor.Call(QStringLiteral("getText"));
        text.Call(QStringLiteral("insertTextContent"), {d.cursor, shape, OleVariant(false)});
        return shape;
    }

private:
    std::shared_ptr<WordDocState> m_doc;
};

// Shares the document state with its Font and InlineShapes objects. Each of those is created once
// here, so repeated Get calls hand out the same object.
class WordSelection final : public IOleObject {
public:
    explicit WordSelection(std::shared_ptr<WordDocState> d)
        : m_doc(d), m_font(std::make_shared<WordFont>(d)), m_shapes(std::make_shared<WordInlineShapes>(d))
    {
    }
    OleVariant Get(const QString& name) override
    {
        if (Is(name, "Font"))
            return OleVariant(std::shared_ptr<IOleObject>(m_font));
        if (Is(name, "InlineShapes"))
            return OleVariant(std::shared_ptr<IOleObject>(m_shapes));
        if (Is(name, "Text"))
            return m_doc->cursor.Call(QStringLiteral("getString"));
        Unknown("Selection", name);
    }
    void Set(const QString& name, const OleVariant&) override { Unknown("Selection", name); }
    OleVariant Call(const QString& name, const std::vector<OleVariant>& args) override
    {
        // TypeText goes through CallNamed, so positional and named calls share the CR LF handling.
        // With no argument, an empty value is passed along.
        if (Is(name, "TypeText"))
            return CallNamed(name, {{QStringLiteral("Text"), args.empty() ? OleVariant() : args[0]}});
        if (Is(name, "TypeParagraph")) {
            Paragraph();
            return {};
        }
        if (Is(name, "InsertBreak")) {
            // 7 (and no argument) is a page break, 6 a line break; other kinds as a page break.
            const int kind = args.empty() ? 7 : args[0].ToInt();
            if (kind == 6) {
                // U+2028 is the Unicode line separator, inserted as ordinary text.
                InsertText(QString(QChar(0x2028)));
            } else {
                // The new paragraph is created first and BreakType is then set at the cursor,
                // which now sits in that paragraph. The page break therefore comes before the new
                // paragraph, not before the one being typed in.
                Paragraph();
                m_doc->cursor.Set(QStringLiteral("BreakType"), OleVariant(4));  // page before
            }
            return {};
        }
        // Unknown names called with no arguments fall back to Get, so Selection.Text() works like
        // Selection.Text.
        if (args.empty())
            return Get(name);
        Unknown("Selection", name);
    }
    OleVariant CallNamed(const QString& name, const std::vector<NamedArg>& args) override
    {
        if (Is(name, "TypeText")) {
            // Word ends a paragraph at CR LF as at CR; Writer would add a line break for the LF.
            const NamedArg* t = FindArg(args, "Text");
            QString text = t ? t->value.ToString() : QString();
            text.replace(QStringLiteral("\r\n"), QStringLiteral("\r"));
            InsertText(text);
            return {};
        }
        // For every member except TypeText, the names are dropped and the values are passed on in
        // the order given, so the names do not matter there.
        std::vector<OleVariant> plain;
        for (const auto& a : args)
            plain.push_back(a.value);
        return Call(name, plain);
    }

private:
    // Inserts at the view cursor with absorb false, so a selected range is kept rather than
    // overwritten.
    void InsertText(const QString& s)
    {
        OleVariant text = m_doc->cursor.Call(QStringLiteral("getText"));
        text.Call(QStringLiteral("insertString"), {m_doc->cursor, OleVariant(s), OleVariant(false)});
    }
    void Paragraph()
    {
        OleVariant text = m_doc->cursor.Call(QStringLiteral("getText"));
        // Inserts the control character with code 0 at the view cursor through
        // insertControlCharacter, without absorbing the selection.
        text.Call(QStringLiteral("insertControlCharacter"), {m_doc->cursor, OleVariant(0), OleVariant(false)});
    }
    std::shared_ptr<WordDocState> m_doc;
    std::shared_ptr<WordFont> m_font;
    std::shared_ptr<WordInlineShapes> m_shapes;
};

// Gives the document's PageSetup, its Content, Close and SaveAs. The PageSetup object is created
// once and shared with every caller.
class WordDocument final : public IOleObject {
public:
    explicit WordDocument(std::shared_ptr<WordDocState> d) : m_doc(d), m_setup(std::make_shared<WordPageSetup>(d)) {}
    std::shared_ptr<WordDocState> state() const { return m_doc; }
    OleVariant Get(const QString& name) override
    {
        if (Is(name, "PageSetup"))
            return OleVariant(std::shared_ptr<IOleObject>(m_setup));
        if (Is(name, "Content"))
            return m_doc->model.Call(QStringLiteral("getText")).Call(QStringLiteral("getString"));
        Unknown("Document", name);
    }
    void Set(const QString& name, const OleVariant&) override { Unknown("Document", name); }
    OleVariant Call(const QString& name, const std::vector<OleVariant>& args) override
    {
        if (Is(name, "Close")) {
            // without saving, whatever SaveChanges says: nothing here saves on closing
            if (m_doc->model.IsObject())
                m_doc->model.Call(QStringLiteral("close"), {OleVariant(true)});
            // Only the model and the cursor are cleared. The entry stays in the application's
            // list, so Documents.Count still includes it, and Visible skips it through its
            // IsObject check.
            m_doc->model.Clear();
            m_doc->cursor.Clear();
            return {};
        }
        // SaveAs with no arguments falls through to Get and then to Unknown.
        if (Is(name, "SaveAs") && !args.empty()) {
            const QString file = args[0].ToString();
            const QString url = QString::fromUtf8(QUrl::fromLocalFile(file).toEncoded());
            // The format follows the name, as Word's default does.
            const char* filter = file.endsWith(QLatin1String(".docx"), Qt::CaseInsensitive)  ? "MS Word 2007 XML"
                                 : file.endsWith(QLatin1String(".doc"), Qt::CaseInsensitive) ? "MS Word 97"
                                                                                             : "writer8";
            // For example, "Report.DOCX" picks "MS Word 2007 XML", "a.doc" picks "MS Word 97", and
            // anything else, such as "a.odt" or "a.txt", is written as "writer8".
            std::vector<OleVariant> props{Prop(m_doc->smgr, "FilterName", OleVariant(filter))};
            m_doc->model.Call(QStringLiteral("storeToURL"), {OleVariant(url), OleVariant(std::move(props))});
            return {};
        }
        if (args.empty())
            return Get(name);
        Unknown("Document", name);
    }

private:
    std::shared_ptr<WordDocState> m_doc;
    std::shared_ptr<WordPageSetup> m_setup;
};

class WordApplication;

// Holds only a weak pointer to the application, because the application owns this object; a strong
// pointer both ways would keep both alive. App() throws once the application is gone while a
// script still holds Documents.
class WordDocuments final : public IOleObject {
public:
    explicit WordDocuments(std::weak_ptr<WordApplication> app) : m_app(std::move(app)) {}
    OleVariant Get(const QString& name) override;
    void Set(const QString& name, const OleVariant&) override { Unknown("Documents", name); }
    OleVariant Call(const QString& name, const std::vector<OleVariant>& args) override;

private:
    std::shared_ptr<WordApplication> App() const
    {
        auto app = m_app.lock();
        if (!app)
            throw EOleError(QStringLiteral("The application object was released"));
        return app;
    }
    std::weak_ptr<WordApplication> m_app;
};

// Keeps every added document with its selection in a list and treats the last added one as active.
// It has to be owned by a shared_ptr, as CreateWordApplication does, for weak_from_this to work.
class WordApplication final : public IOleObject, public std::enable_shared_from_this<WordApplication> {
public:
    OleVariant Get(const QString& name) override
    {
        if (Is(name, "Documents")) {
            // Documents is created on first access and the same object is returned from then on.
            if (!m_documents)
                m_documents = std::make_shared<WordDocuments>(weak_from_this());
            return OleVariant(std::shared_ptr<IOleObject>(m_documents));
        }
        if (Is(name, "Selection"))
            return OleVariant(std::shared_ptr<IOleObject>(Active().selection));
        if (Is(name, "ActiveDocument"))
            return OleVariant(std::shared_ptr<IOleObject>(Active().document));
        if (Is(name, "Visible"))
            return OleVariant(m_visible);
        Unknown("Application", name);
    }
    // Only Visible can be set. The new value is stored for later Add calls and applied at once to
    // the container window of each document that is still open.
    void Set(const QString& name, const OleVariant& v) override
    {
        if (!Is(name, "Visible"))
            Unknown("Application", name);
        m_visible = v.ToBool();
        for (const auto& d : m_docs)
            if (d.document->state()->model.IsObject())
                d.document->state()
                    ->model.Call(QStringLiteral("getCurrentController"))
                    .Call(QStringLiteral("getFrame"))
                    .Call(QStringLiteral("getContainerWindow"))
                    .Call(QStringLiteral("setVisible"), {OleVariant(m_visible)});
    }
    OleVariant Call(const QString& name, const std::vector<OleVariant>& args) override
    {
        if (args.empty())
            return Get(name);
        Unknown("Application", name);
    }

    // Each document gets its own service manager and desktop. The new Writer component loads
    // hidden when the application is not visible, its view cursor becomes the selection, and the
    // pair is appended so it becomes the active document. The target "_blank" asks for a new
    // frame.
    OleVariant Add()
    {
        auto st = std::make_shared<WordDocState>();
        st->smgr = CreateOleObject(QStringLiteral("com.sun.star.ServiceManager"));
        OleVariant desktop =
            st->smgr.Call(QStringLiteral("CreateInstance"), {OleVariant("com.sun.star.frame.Desktop")});
        // Hidden until the application is made visible, as Word's window is.
        std::vector<OleVariant> props{Prop(st->smgr, "Hidden", OleVariant(!m_visible))};
        st->model = desktop.Call(
            QStringLiteral("loadComponentFromURL"),
            {OleVariant("private:factory/swriter"), OleVariant("_blank"), OleVariant(0), OleVariant(props)});
        st->cursor = st->model.Call(QStringLiteral("getCurrentController")).Call(QStringLiteral("getViewCursor"));
        Doc d{std::make_shared<WordDocument>(st), std::make_shared<WordSelection>(st)};
        m_docs.push_back(d);
        return OleVariant(std::shared_ptr<IOleObject>(d.document));
    }
    // The count includes closed documents, since Close does not remove them from the list.
    int Count() const { return static_cast<int>(m_docs.size()); }

private:
    struct Doc {
        std::shared_ptr<WordDocument> document;
        std::shared_ptr<WordSelection> selection;
    };
    // The active document is the one added last. Selection and ActiveDocument throw when none has
    // been added.
    const Doc& Active() const
    {
        if (m_docs.empty())
            throw EOleError(QStringLiteral("This command is not available because no document is open."));
        return m_docs.back();
    }
    // Created lazily by Get("Documents").
    std::shared_ptr<WordDocuments> m_documents;
    std::vector<Doc> m_docs;
    // Read by Add as the Hidden flag and pushed to open windows by Set.
    bool m_visible = false;
};

// Count asks the application, so it throws once the application has been released.
OleVariant WordDocuments::Get(const QString& name)
{
    if (Is(name, "Count"))
        return OleVariant(App()->Count());
    Unknown("Documents", name);
}

OleVariant WordDocuments::Call(const QString& name, const std::vector<OleVariant>& args)
{
    // Add takes no arguments; any that are passed are ignored.
    if (Is(name, "Add"))
        return App()->Add();
    if (args.empty())
        return Get(name);
    Unknown("Documents", name);
}

}  // namespace

// Creates the application object only. The office is first contacted when Documents.Add runs.
OleVariant CreateWordApplication()
{
    return OleVariant(std::shared_ptr<IOleObject>(std::make_shared<WordApplication>()));
}

}  // namespace kolba::ole
