// Groups of properties of one office object that its owner hands in: margins,
// border lines (with distances), table borders, character and paragraph properties.
#pragma once

#include "office/uOpenOfficeTypes.h"

#include <memory>

namespace kolba::office {

// Reads and writes the four LeftMargin..BottomMargin integers on whatever object the owner put in
// FMarginObj; each setter fires FOnChange.
class TOOMargin {
public:
    virtual ~TOOMargin() = default;
    virtual void ReleaseDocument() { FMarginObj.Clear(); }
    int Left() const { return conv::Int(FMarginObj, "LeftMargin"); }
    int Right() const { return conv::Int(FMarginObj, "RightMargin"); }
    int Top() const { return conv::Int(FMarginObj, "TopMargin"); }
    int Bottom() const { return conv::Int(FMarginObj, "BottomMargin"); }
    void SetLeft(int v) { write("LeftMargin", v); }
    void SetRight(int v) { write("RightMargin", v); }
    void SetTop(int v) { write("TopMargin", v); }
    void SetBottom(int v) { write("BottomMargin", v); }

    // Assigned by the owner before use; TOOTable::Margin, for one, sets it to the table object.
    OleVariant FMarginObj;
    // Called with this margin as sender after each setter; when empty, setters only write.
    TNotifyEvent FOnChange;

private:
    void write(const char* m, int v);
};

// Same shape as TOOMargin but on the ParaLeftMargin..ParaBottomMargin members; TOOParaProperties
// fills both FMarginObj and FOnChange.
class TOOParaMargin {
public:
    virtual ~TOOParaMargin() = default;
    virtual void ReleaseDocument() { FMarginObj.Clear(); }
    int Left() const { return conv::Int(FMarginObj, "ParaLeftMargin"); }
    int Right() const { return conv::Int(FMarginObj, "ParaRightMargin"); }
    int Top() const { return conv::Int(FMarginObj, "ParaTopMargin"); }
    int Bottom() const { return conv::Int(FMarginObj, "ParaBottomMargin"); }
    void SetLeft(int v) { write("ParaLeftMargin", v); }
    void SetRight(int v) { write("ParaRightMargin", v); }
    void SetTop(int v) { write("ParaTopMargin", v); }
    void SetBottom(int v) { write("ParaBottomMargin", v); }

    OleVariant FMarginObj;
    TNotifyEvent FOnChange;

private:
    void write(const char* m, int v);
};

// Four border lines LeftBorder..BottomBorder on FBorderObj; subclasses add distances under their
// own member names, and every write goes through changed.
class TOOBorder {
public:
    virtual ~TOOBorder() = default;
    virtual void ReleaseDocument() { FBorderObj.Clear(); }
    TOpenBorderLine Left() const { return conv::BorderLine(FBorderObj, "LeftBorder"); }
    TOpenBorderLine Right() const { return conv::BorderLine(FBorderObj, "RightBorder"); }
    TOpenBorderLine Top() const { return conv::BorderLine(FBorderObj, "TopBorder"); }
    TOpenBorderLine Bottom() const { return conv::BorderLine(FBorderObj, "BottomBorder"); }
    void SetLeft(const TOpenBorderLine& v) { writeLine("LeftBorder", v); }
    void SetRight(const TOpenBorderLine& v) { writeLine("RightBorder", v); }
    void SetTop(const TOpenBorderLine& v) { writeLine("TopBorder", v); }
    void SetBottom(const TOpenBorderLine& v) { writeLine("BottomBorder", v); }

    OleVariant FBorderObj;
    TNotifyEvent FOnChange;

protected:
    void writeLine(const char* m, const TOpenBorderLine& v);
    void writeInt(const char* m, int v);
    // Shared by writeLine and writeInt so every border write, including those of subclasses,
    // notifies the same way.
    void changed()
    {
        if (FOnChange)
            FOnChange(this);
    }
};

// Paragraph borders: distances LeftDistance .. BottomDistance.
class TOOBorderDistance : public TOOBorder {
public:
    int LeftDistance() const { return conv::Int(FBorderObj, "LeftDistance"); }
    int RightDistance() const { return conv::Int(FBorderObj, "RightDistance"); }
    int TopDistance() const { return conv::Int(FBorderObj, "TopDistance"); }
    int BottomDistance() const { return conv::Int(FBorderObj, "BottomDistance"); }
    void SetLeftDistance(int v) { writeInt("LeftDistance", v); }
    void SetRightDistance(int v) { writeInt("RightDistance", v); }
    void SetTopDistance(int v) { writeInt("TopDistance", v); }
    void SetBottomDistance(int v) { writeInt("BottomDistance", v); }
};

// Page-style borders: the distances are LeftBorderDistance .. BottomBorderDistance.
class TOOHeaderBorderDistance : public TOOBorder {
public:
    int LeftDistance() const { return conv::Int(FBorderObj, "LeftBorderDistance"); }
    int RightDistance() const { return conv::Int(FBorderObj, "RightBorderDistance"); }
    int TopDistance() const { return conv::Int(FBorderObj, "TopBorderDistance"); }
    int BottomDistance() const { return conv::Int(FBorderObj, "BottomBorderDistance"); }
    void SetLeftDistance(int v) { writeInt("LeftBorderDistance", v); }
    void SetRightDistance(int v) { writeInt("RightBorderDistance", v); }
    void SetTopDistance(int v) { writeInt("TopBorderDistance", v); }
    void SetBottomDistance(int v) { writeInt("BottomBorderDistance", v); }
};

// Unlike TOOBorder, the six lines live inside one TableBorder struct on the table: getters read
// members of it, and each setter builds a new struct and writes it whole.
class TOOTableBorder {
public:
    virtual ~TOOTableBorder() = default;
    virtual void ReleaseDocument() { FTableBorderObj.Clear(); }
    TOpenBorderLine Left() const { return line("LeftLine"); }
    TOpenBorderLine Right() const { return line("RightLine"); }
    TOpenBorderLine Top() const { return line("TopLine"); }
    TOpenBorderLine Bottom() const { return line("BottomLine"); }
    TOpenBorderLine Horizontal() const { return line("HorizontalLine"); }
    TOpenBorderLine Vertical() const { return line("VerticalLine"); }
    // The integer passed indexes kLines and kValid, so these six calls fix the side order.
    void SetLeft(const TOpenBorderLine& v) { setLine(0, v); }
    void SetRight(const TOpenBorderLine& v) { setLine(1, v); }
    void SetTop(const TOpenBorderLine& v) { setLine(2, v); }
    void SetBottom(const TOpenBorderLine& v) { setLine(3, v); }
    void SetHorizontal(const TOpenBorderLine& v) { setLine(4, v); }
    void SetVertical(const TOpenBorderLine& v) { setLine(5, v); }
    // Lines picks which inner lines are drawn besides the outer four; otbNone writes an empty line
    // to all six.
    void SetAll(const TOpenBorderLine& Value, TOpenTB Lines);

    OleVariant FTableBorderObj;  // the table

private:
    TOpenBorderLine line(const char* member) const;
    void setLine(int side, const TOpenBorderLine& v);
};

// Accessor pairs come from uOOCharProperties.inc through the macro; each generated setter writes
// to FCharPropertiesObj and then fires changed.
class TOOCharProperties {
public:
    virtual ~TOOCharProperties() = default;
    virtual void ReleaseDocument() { FCharPropertiesObj.Clear(); }

// clang-format off
#define KOLBA_OO_PROP(Type, Name, Getter, Setter, Member)                                        \
    Type Name() const { return Getter(FCharPropertiesObj, Member); }                          \
    void Set##Name(Type v)                                                                 \
    {                                                                                      \
        Setter(FCharPropertiesObj, Member, v);                                                \
        changed();                                                                         \
    }
#include "office/uOOCharProperties.inc"
#undef KOLBA_OO_PROP

    // The character-property object, assigned by the owner and cleared by ReleaseDocument.
    OleVariant FCharPropertiesObj;
    TNotifyEvent FOnChange;

private:
    void changed()
    {
        if (FOnChange)
            FOnChange(this);
    }
};
// clang-format on

class TOOParaProperties {
public:
    // Creates both children and wires their change events to this object.
    TOOParaProperties();
    virtual ~TOOParaProperties() = default;
    virtual void ReleaseDocument();

// clang-format off
#define KOLBA_OO_PROP(Type, Name, Getter, Setter, Member)                                        \
    Type Name() const { return Getter(FParaPropertiesObj, Member); }                          \
    void Set##Name(Type v)                                                                 \
    {                                                                                      \
        Setter(FParaPropertiesObj, Member, v);                                                \
        changed();                                                                         \
    }
#include "office/uOOParaProperties.inc"
#undef KOLBA_OO_PROP

    // Read-only; there is no setter.
    QString PageStyleName() const { return conv::Str(FParaPropertiesObj, "PageStyleName"); }
    TOpenLineSpacing LineSpacing() const;
    void SetLineSpacing(const TOpenLineSpacing& v);
    TOpenDropCapFormat DropCapFormat() const;
    void SetDropCapFormat(const TOpenDropCapFormat& v);
    // Points the margin at the current paragraph object on every call, so after FParaPropertiesObj
    // changes the next Margin() call follows it; the returned reference lives as long as this
    // object.
    TOOParaMargin& Margin()
    {
        FParaMargin->FMarginObj = FParaPropertiesObj;
        return *FParaMargin;
    }
    // Same rebinding as Margin, for the border with its LeftDistance..BottomDistance members.
    TOOBorderDistance& Border()
    {
        FBorder->FBorderObj = FParaPropertiesObj;
        return *FBorder;
    }

    // Owned child whose events the constructor forwards; reach it through Margin() so its object
    // is current.
    std::unique_ptr<TOOParaMargin> FParaMargin;
    OleVariant FParaPropertiesObj;
    // Owned border child, reached through Border() for the same reason.
    std::unique_ptr<TOOBorderDistance> FBorder;
    // Fired for direct property writes and, through the constructor wiring, for margin and border
    // writes.
    TNotifyEvent FOnChange;

private:
    void changed()
    {
        if (FOnChange)
            FOnChange(this);
    }
};
// clang-format on

}  // namespace kolba::office
