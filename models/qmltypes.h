#pragma once

// Registers the window's list models as QML types of the module "Quenlet" 1.0, each under its
// class name. Start-up calls it once, before the window is loaded.
void registerListModels();
