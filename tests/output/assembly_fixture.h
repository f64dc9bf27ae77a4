// A gallery over a real main data module with the real output operations, the
// working folders in the test's temporary folder and helpers for source pages.
#pragma once

#include "gallery_fixture.h"

#include "output/OutputOperations.h"
#include "output/uAssembly.h"
#include "platform/vcl/MemData.h"

#include <QDir>
#include <QFile>
#include <QImage>

#include <FreeImage.h>

namespace assemblytest {

class AssemblyFixture : public gallerytest::GalleryFixture {
public:
    AssemblyFixture() : output(wv())
    {
        wv().SetOutputOperations(&output);
        for (const char* sub : {"/asm/", "/tmp/", "/ini/", "/out/"})
            QDir().mkpath(env.root() + sub);
        wv().Path_Assembly = env.root() + "/asm/";
        wv().Path_Tmp = env.root() + "/tmp/";
        wv().Path_INI = env.root() + "/ini/";
        out = env.root() + "/out";
        wv().s_dpi = 200;
        wv().s_width = 100000;
    }

    // A PNG source page of w x h pixels filled with colour; its record at dpi with
    // the frame covering the whole page.
    int addPage(const QString& name, int w, int h, int dpi, QColor colour = Qt::gray)
    {
        QImage img(w, h, QImage::Format_RGB32);
        img.fill(colour);
        return addImage(name, img, dpi);
    }
    int addImage(const QString& name, const QImage& img, int dpi)
    {
        const QString path = folder + "/" + name;
        img.save(path, "PNG");
        gallerytest::Record r;
        r.name = name;
        r.width = img.width();
        r.height = img.height();
        r.dpi = dpi;
        r.frame = {0, 0, img.width() * 25.4L / dpi, img.height() * 25.4L / dpi};
        return addWithPath(r, path);
    }
    void setField(int id, const char* name, const QVariant& v)
    {
        images().Locate("id", id);
        images().Edit();
        images().FieldByName(name).SetValue(v);
        images().Post();
    }
    TMemData& assembly() { return *dm->mdAssembly; }
    QVariant page(int row, const char* name) { return assembly().ValueAt(row, name); }
    QStringList assemblyFiles() { return QDir(wv().Path_Assembly).entryList(QDir::Files, QDir::Name); }
    QStringList outFiles() { return QDir(out).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

    kolba::output::TOutputOperations output;
    QString out;
};

}  // namespace assemblytest
