// Conditions under which writes fail for real, for tests of Qt code: a full small tmpfs,
// and (from SmallDisk.h) a file-size limit of the process.
#pragma once

#include "SmallDisk.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <sys/mount.h>

namespace kolba::test {

// A tmpfs of `kib` KiB mounted on `folder` (made when missing) for its lifetime.
// Mounting needs root; mounted() says whether it worked.
class SmallTmpfs {
public:
    SmallTmpfs(const QString& folder, int kib) : m_folder(folder)
    {
        QDir().mkpath(folder);
        const QByteArray options = "size=" + QByteArray::number(kib) + "k,mode=0755";
        m_mounted = ::mount("tmpfs", QFile::encodeName(folder).constData(), "tmpfs", 0, options.constData()) == 0;
    }
    ~SmallTmpfs()
    {
        if (m_mounted)
            ::umount2(QFile::encodeName(m_folder).constData(), MNT_DETACH);
    }
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;

    bool mounted() const { return m_mounted; }

    // Takes every free block with one file (named `name` in the folder).
    void fill(const QString& name = QStringLiteral("filler")) const
    {
        QFile f(m_folder + QLatin1Char('/') + name);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Append))
            return;
        const QByteArray block(4096, 'x');
        while (f.write(block) == block.size() && f.flush()) {
        }
        // A last partial block may still fit.
        for (int i = 0; i < 4096 && f.write("x", 1) == 1 && f.flush(); ++i) {
        }
    }

private:
    QString m_folder;
    bool m_mounted = false;
};

}  // namespace kolba::test
