#!/usr/bin/python3
"""The floor of the office export benchmark: a new Writer document with one picture
per page inserted by plain UNO calls, stored as ODT. Prints the seconds taken.
usage: office_floor.py PIPE OUT.odt PAGE.png..."""
import sys
import time

import uno
from com.sun.star.beans import PropertyValue
from com.sun.star.text.ControlCharacter import PARAGRAPH_BREAK


def prop(name, value):
    p = PropertyValue()
    p.Name = name
    p.Value = value
    return p


def main():
    pipe, out, pages = sys.argv[1], sys.argv[2], sys.argv[3:]
    local = uno.getComponentContext()
    resolver = local.ServiceManager.createInstanceWithContext("com.sun.star.bridge.UnoUrlResolver", local)
    ctx = resolver.resolve("uno:pipe,name=%s;urp;StarOffice.ComponentContext" % pipe)
    smgr = ctx.ServiceManager
    desktop = smgr.createInstanceWithContext("com.sun.star.frame.Desktop", ctx)
    provider = smgr.createInstanceWithContext("com.sun.star.graphic.GraphicProvider", ctx)
    start = time.perf_counter()
    doc = desktop.loadComponentFromURL("private:factory/swriter", "_blank", 0, (prop("Hidden", True),))
    text = doc.getText()
    cursor = text.createTextCursor()
    for i, page in enumerate(pages):
        g = doc.createInstance("com.sun.star.text.TextGraphicObject")
        g.AnchorType = uno.Enum("com.sun.star.text.TextContentAnchorType", "AS_CHARACTER")
        text.insertTextContent(cursor, g, False)
        g.Width = 21000
        g.Height = 29700
        g.Graphic = provider.queryGraphic((prop("URL", uno.systemPathToFileUrl(page)),))
        if i + 1 < len(pages):
            text.insertControlCharacter(cursor, PARAGRAPH_BREAK, False)
            cursor.BreakType = uno.Enum("com.sun.star.style.BreakType", "PAGE_BEFORE")
    doc.storeToURL(uno.systemPathToFileUrl(out), (prop("FilterName", "writer8"),))
    elapsed = time.perf_counter() - start
    doc.close(True)
    print("%.6f" % elapsed)


if __name__ == "__main__":
    main()
