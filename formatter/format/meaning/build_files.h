#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvelin::formatter {

// The project files of the IDEs of the small-chip world that name include folders: Keil
// µVision (.uvprojx, .uvproj), IAR Embedded Workbench (.ewp) and Eclipse CDT (.cproject).
enum class ProjectKind { Keil, Iar, Eclipse };

// The kind of project file the entry `name` is, if it is one.
std::optional<ProjectKind> projectKindOf(std::string_view name);

// The include folders the project file `text` of `kind` names, made absolute or relative as
// `projectFolder` (the folder holding the file, ending in "/") is; at most `most`, each once,
// each ending in "/". Folders that name what only the IDE knows ($TOOLKIT_DIR$, another
// Eclipse project) are left out. Keil's are relative to the project file, IAR's
// $PROJ_DIR$ is its folder, and Eclipse's relative ones are relative to a build folder
// (Debug/, Release/) of the project, as CDT builds there.
std::vector<std::string> projectFileFolders(std::string_view text, ProjectKind kind,
                                            const std::string& projectFolder,
                                            std::size_t most);

// What a pkg-config .pc file tells the header search: the include folders of its Cflags
// (-I, -isystem), its variables expanded, and the packages it requires (Requires and
// Requires.private, whose Cflags pkg-config adds too), without their versions.
struct PkgConfigFile {
    std::vector<std::string> includeFolders;
    std::vector<std::string> required;
};

// The .pc text `text` read from the folder `pcFolder` (ending in "/"), at most `most`
// folders and as many packages. ${pcfiledir} is that folder.
PkgConfigFile readPkgConfig(std::string_view text, const std::string& pcFolder, std::size_t most);

// Whether the .pc file `entry` may be the package of the header named `header` as it is
// included ("glib.h", "dbus/dbus.h"): its first name without an ending, followed in the .pc
// file's name by nothing, a '-' or a digit ("glib-2.0.pc", "dbus-1.pc", "lua5.4.pc").
bool mayBePackageOf(std::string_view entry, std::string_view header);

} // namespace tarvelin::formatter
