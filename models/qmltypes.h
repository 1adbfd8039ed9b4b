#pragma once

// Registers the window's list models as creatable QML types of the module "Quenlet" 1.0, each under
// its class name, in the order ShelfIndexModel, AlbumPageModel, ArtistIndexModel,
// TrackResultsModel, TopResultsModel, FindModel. Start-up calls it once on the GUI thread, before
// the QML engine is made.
void registerListModels();
