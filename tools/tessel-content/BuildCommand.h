#pragma once
// tessel-content build: turns a content folder and a layout file into published content: one bundle
// per group (enciphered as the group says), the catalog, its hash and its signature.

namespace CLI {
class App;
}

namespace TesselContent {

// Adds the "build" sub-command to `app`.
void AddBuildCommand(CLI::App& app);

}  // namespace TesselContent
