#include "pictures/install.h"

#include "library/library.h"
#include "library/picturework.h"
#include "pictures/coverfill.h"
#include "pictures/folderart.h"

#include <memory>

namespace quenlet::pictures {

namespace {

class Pictures final : public PictureWork
{
public:
    explicit Pictures(Library &library)
        : m_library(library)
    {
    }

    QVariantMap folderArt(const QString &dir, const QSqlDatabase &db) override { return art::folderArt(dir, db); }

    int fillCoversFromFolders(const QSqlDatabase &db, bool again, int *looked) override
    {
        return art::fillCoversFromTags(m_library, db, again, looked);
    }

private:
    Library &m_library;
};

} // namespace

void install(Library &library)
{
    library.installPictureWork(std::make_unique<Pictures>(library));
}

} // namespace quenlet::pictures
