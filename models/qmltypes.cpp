#include "models/qmltypes.h"

#include "models/albumpagemodel.h"
#include "models/artistindexmodel.h"
#include "models/findmodel.h"
#include "models/shelfindexmodel.h"
#include "models/topresultsmodel.h"
#include "models/trackresultsmodel.h"

#include <QQmlEngine>

void registerListModels()
{
    // The type ids are not needed: the window makes every instance by its element name.
    qmlRegisterType<ShelfIndexModel>("Quenlet", 1, 0, "ShelfIndexModel");
    qmlRegisterType<AlbumPageModel>("Quenlet", 1, 0, "AlbumPageModel");
    qmlRegisterType<ArtistIndexModel>("Quenlet", 1, 0, "ArtistIndexModel");
    qmlRegisterType<TrackResultsModel>("Quenlet", 1, 0, "TrackResultsModel");
    qmlRegisterType<TopResultsModel>("Quenlet", 1, 0, "TopResultsModel");
    qmlRegisterType<FindModel>("Quenlet", 1, 0, "FindModel");
}
