#include "formatter/format/meaning/build_files.h"

#include "formatter/format/meaning/include_search.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <set>

namespace tarvelin::formatter {
namespace {

// How long a .pc variable may grow when expanded, and how deep its references go: real
// ones are a path; more is a loop or a file made to blow up.
constexpr std::size_t kLongestExpansion = 4096;
constexpr int kDeepestExpansion = 16;

// The include folders found so far, each once, at most `most`.
class FolderList {
public:
    explicit FolderList(std::size_t most) : most_(most) {}

    // Adds `folder` (made lexically normal, ending in "/") unless it is empty or seen.
    void add(std::string folder) {
        if (folder.empty() || folders_.size() >= most_) {
            return;
        }
        if (folder.back() != '/') {
            folder += '/';
        }
        folder = lexicallyNormal(folder);
        if (!folder.empty() && seen_.insert(folder).second) {
            folders_.push_back(std::move(folder));
        }
    }
    bool full() const { return folders_.size() >= most_; }
    std::vector<std::string> take() { return std::move(folders_); }

private:
    std::size_t most_;
    std::set<std::string> seen_;
    std::vector<std::string> folders_;
};

std::string_view trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) {
        return {};
    }
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// `text` with the five entities XML writes for its markup characters put back.
std::string unescaped(std::string_view text) {
    static const std::pair<std::string_view, char> kEntities[] = {
        {"&quot;", '"'}, {"&apos;", '\''}, {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}};
    std::string plain;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const auto entity = std::find_if(std::begin(kEntities), std::end(kEntities),
                                         [&](const auto& e) { return text.substr(at).starts_with(e.first); });
        if (entity != std::end(kEntities)) {
            plain += entity->second;
            at += entity->first.size() - 1;
        } else {
            plain += text[at];
        }
    }
    return plain;
}

// Each text between `open` and `close` in `text`, from `from` on up to `until`.
std::vector<std::string_view> between(std::string_view text, std::string_view open,
                                      std::string_view close, std::size_t from = 0,
                                      std::size_t until = std::string_view::npos) {
    std::vector<std::string_view> found;
    until = std::min(until, text.size());
    for (std::size_t at = text.find(open, from); at < until; at = text.find(open, at)) {
        at += open.size();
        const std::size_t end = text.find(close, at);
        if (end == std::string_view::npos || end > until) {
            break;
        }
        found.push_back(text.substr(at, end - at));
        at = end + close.size();
    }
    return found;
}

// A path an IDE wrote, without Windows' backslashes and the quotes and blanks around it.
std::string bareOf(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    std::string_view bare = trimmed(path);
    if (bare.size() >= 2 && bare.front() == '"' && bare.back() == '"') {
        bare = trimmed(bare.substr(1, bare.size() - 2));
    }
    return std::string(bare);
}

// The path `path` an IDE wrote as a path of `folder`'s (an absolute one stays as it is);
// nothing when it is empty or one of Windows' drives (C:/Keil/ARM/INC).
std::optional<std::string> pathIn(const std::string& path, const std::string& folder) {
    const std::string bare = bareOf(path);
    if (bare.empty() || (bare.size() >= 2 && bare[1] == ':')) {
        return std::nullopt;
    }
    return bare.front() == '/' ? bare : folder + bare;
}

// The rest of the bare path `path` after the variable `variable` that stands for a folder,
// as a relative path; nothing when it does not begin with it.
std::optional<std::string> after(const std::string& path, std::string_view variable) {
    if (!path.starts_with(variable)) {
        return std::nullopt;
    }
    const std::size_t rest = path.find_first_not_of('/', variable.size());
    return rest == std::string::npos ? std::string(".") : path.substr(rest);
}

void addKeilFolders(std::string_view text, const std::string& folder, FolderList& folders) {
    for (std::string_view paths : between(text, "<IncludePath>", "</IncludePath>")) {
        const std::string plain = unescaped(paths);
        std::size_t at = 0;
        while (at <= plain.size() && !folders.full()) {
            const std::size_t end = std::min(plain.find(';', at), plain.size());
            if (auto path = pathIn(plain.substr(at, end - at), folder)) {
                folders.add(std::move(*path));
            }
            at = end + 1;
        }
    }
}

void addIarFolders(std::string_view text, const std::string& folder, FolderList& folders) {
    constexpr std::string_view kName = "<name>CCIncludePath2</name>";
    for (std::size_t at = text.find(kName); at != std::string_view::npos;
         at = text.find(kName, at + kName.size())) {
        const std::size_t end = text.find("</option>", at);
        for (std::string_view state : between(text, "<state>", "</state>", at, end)) {
            const std::string bare = bareOf(unescaped(state));
            const std::string path = after(bare, "$PROJ_DIR$").value_or(bare);
            if (path.find('$') == std::string::npos) {
                if (auto inFolder = pathIn(path, folder)) {
                    folders.add(std::move(*inFolder));
                }
            }
        }
    }
}

// An Eclipse value as a path: of the project folder after ${ProjDirPath} or the project's
// own ${workspace_loc:/NAME}, of its build folder when relative; nothing when it names
// what only the workspace knows.
std::optional<std::string> eclipsePath(const std::string& value, const std::string& folder) {
    std::string name = lexicallyNormal(folder);
    while (!name.empty() && name.back() == '/') {
        name.pop_back();
    }
    name = name.substr(name.rfind('/') + 1);
    std::string bare = bareOf(value);
    const std::string own = "${workspace_loc:/" + name;
    if (bare.starts_with(own) && bare.ends_with("}") &&
        (bare.size() == own.size() + 1 || bare[own.size()] == '/')) {
        bare = "${ProjDirPath}" + bare.substr(own.size(), bare.size() - own.size() - 1);
    }
    if (auto inProject = after(bare, "${ProjDirPath}")) {
        return inProject->find("${") == std::string::npos ? pathIn(*inProject, folder)
                                                         : std::nullopt;
    }
    if (bare.find("${") != std::string::npos) {
        return std::nullopt;
    }
    return pathIn(bare, folder + "Debug/");
}

void addEclipseFolders(std::string_view text, const std::string& folder, FolderList& folders) {
    for (std::size_t at = text.find("<option"); at != std::string_view::npos;
         at = text.find("<option", at + 1)) {
        const std::size_t head = text.find('>', at);
        const std::size_t end = text.find("</option>", at);
        if (head == std::string_view::npos || end == std::string_view::npos ||
            text.substr(at, head - at).find("includePath") == std::string_view::npos) {
            continue;
        }
        for (std::string_view value : between(text, "value=\"", "\"", head, end)) {
            if (auto path = eclipsePath(unescaped(value), folder)) {
                folders.add(std::move(*path));
            }
        }
    }
}

// The variables of a .pc text and its fields, by name.
struct PcText {
    std::map<std::string, std::string, std::less<>> variables;
    std::map<std::string, std::string, std::less<>> fields;
};

PcText pcLines(std::string_view text) {
    PcText pc;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        const std::string_view line = trimmed(text.substr(at, end - at));
        at = end + 1;
        const std::size_t mark = line.find_first_of("=:");
        if (line.empty() || line[0] == '#' || mark == std::string_view::npos) {
            continue;
        }
        const std::string name(trimmed(line.substr(0, mark)));
        auto& into = line[mark] == '=' ? pc.variables : pc.fields;
        into.emplace(name, trimmed(line.substr(mark + 1)));
    }
    return pc;
}

// `value` with each ${name} of `variables` expanded, `depth` references deep at most.
std::string expanded(std::string_view value, const PcText& pc, int depth) {
    std::string out;
    for (std::size_t at = 0; at < value.size() && out.size() <= kLongestExpansion; ++at) {
        const std::size_t close = value.find('}', at);
        if (!value.substr(at).starts_with("${") || close == std::string_view::npos) {
            out += value[at];
            continue;
        }
        const std::string_view name = value.substr(at + 2, close - at - 2);
        const auto variable = pc.variables.find(name);
        if (variable != pc.variables.end() && depth < kDeepestExpansion) {
            out += expanded(variable->second, pc, depth + 1);
        }
        at = close;
    }
    return out.substr(0, kLongestExpansion);
}

// The words of `text` between blanks.
std::vector<std::string> wordsOf(std::string_view text, std::string_view blanks) {
    std::vector<std::string> words;
    std::size_t at = text.find_first_not_of(blanks);
    while (at != std::string_view::npos) {
        const std::size_t end = std::min(text.find_first_of(blanks, at), text.size());
        words.emplace_back(text.substr(at, end - at));
        at = text.find_first_not_of(blanks, end);
    }
    return words;
}

// The packages a Requires field names, their version conditions left out.
void addRequired(std::string_view field, std::size_t most, std::vector<std::string>& required) {
    const std::vector<std::string> words = wordsOf(field, " \t,");
    for (std::size_t i = 0; i < words.size() && required.size() < most; ++i) {
        if (words[i].find_first_of("<>=!") != std::string::npos) {
            ++i;
        } else if (std::find(required.begin(), required.end(), words[i]) == required.end()) {
            required.push_back(words[i]);
        }
    }
}

} // namespace

std::optional<ProjectKind> projectKindOf(std::string_view name) {
    if (name.ends_with(".uvprojx") || name.ends_with(".uvproj")) {
        return ProjectKind::Keil;
    }
    if (name.ends_with(".ewp")) {
        return ProjectKind::Iar;
    }
    if (name == ".cproject") {
        return ProjectKind::Eclipse;
    }
    return std::nullopt;
}

std::vector<std::string> projectFileFolders(std::string_view text, ProjectKind kind,
                                            const std::string& projectFolder,
                                            std::size_t most) {
    FolderList folders(most);
    switch (kind) {
    case ProjectKind::Keil:
        addKeilFolders(text, projectFolder, folders);
        break;
    case ProjectKind::Iar:
        addIarFolders(text, projectFolder, folders);
        break;
    case ProjectKind::Eclipse:
        addEclipseFolders(text, projectFolder, folders);
        break;
    }
    return folders.take();
}

PkgConfigFile readPkgConfig(std::string_view text, const std::string& pcFolder, std::size_t most) {
    PcText pc = pcLines(text);
    std::string folder = pcFolder;
    while (folder.size() > 1 && folder.back() == '/') {
        folder.pop_back();
    }
    pc.variables["pcfiledir"] = folder;
    PkgConfigFile file;
    FolderList folders(most);
    const std::vector<std::string> flags = wordsOf(expanded(pc.fields["Cflags"], pc, 0), " \t");
    for (std::size_t i = 0; i < flags.size(); ++i) {
        if ((flags[i] == "-I" || flags[i] == "-isystem") && i + 1 < flags.size()) {
            folders.add(flags[++i]);
        } else if (flags[i].size() > 2 && flags[i].starts_with("-I")) {
            folders.add(flags[i].substr(2));
        }
    }
    file.includeFolders = folders.take();
    addRequired(expanded(pc.fields["Requires"], pc, 0), most, file.required);
    addRequired(expanded(pc.fields["Requires.private"], pc, 0), most, file.required);
    return file;
}

bool mayBePackageOf(std::string_view entry, std::string_view header) {
    std::string_view first = header.substr(0, header.find('/'));
    first = first.substr(0, first.find('.'));
    if (first.empty() || !entry.ends_with(".pc") || !entry.starts_with(first)) {
        return false;
    }
    const std::string_view rest = entry.substr(first.size(), entry.size() - first.size() - 3);
    return rest.empty() || rest[0] == '-' || std::isdigit(static_cast<unsigned char>(rest[0]));
}

} // namespace tarvelin::formatter
