#include "models/qmltypes.h"

#include "models/albumpagemodel.h"

#include <QQmlEngine>

void registerListModels()
{
    qmlRegisterType<AlbumPageModel>("Quenlet", 1, 0, "AlbumPageModel");
}
