#include "store/unSetting.h"

#include <fcntl.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlsave.h>
#include <libxml/xpath.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "app/unException.h"
#include "platform/graphics/SaveFiles.h"
#include "app/unSysParam.h"

namespace {

struct DocDeleter {
    void operator()(xmlDoc* d) const { xmlFreeDoc(d); }
};
struct ContextDeleter {
    void operator()(xmlXPathContext* c) const { xmlXPathFreeContext(c); }
};
struct ObjectDeleter {
    void operator()(xmlXPathObject* o) const { xmlXPathFreeObject(o); }
};
using Document = std::unique_ptr<xmlDoc, DocDeleter>;

void Silence(void*, const char*, ...) {}

void InitialiseLibxml() {
    static const bool done = [] {
        xmlInitParser();
        // Failures become our exceptions; libxml2 must not also print them.
        xmlSetGenericErrorFunc(nullptr, Silence);
        return true;
    }();
    (void)done;
}

// The settings file holds one value; anything near this size is not ours, and parsing it
// would cost seconds and gigabytes before failing.
constexpr off_t kMaxSettingsBytes = 1 << 20;

[[noreturn]] void FailLoad(const std::string& path, int loadFailId, const char* reason = nullptr) {
    std::string text = "設定ファイル読み込み失敗 Path=[" + path + "]";
    if (reason) text += std::string(" : ") + reason;
    throw Exp(loadFailId, text);
}

// The whole file, read only when it is a regular file of a sane size: opened without
// blocking, so a named pipe or a device fails at once instead of holding the process.
std::string ReadSettingsFile(const std::string& path, int loadFailId) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) FailLoad(path, loadFailId);
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } closer{fd};
    struct stat st {};
    if (fstat(fd, &st) != 0) FailLoad(path, loadFailId);
    if (!S_ISREG(st.st_mode)) FailLoad(path, loadFailId, "not a regular file");
    if (st.st_size > kMaxSettingsBytes) FailLoad(path, loadFailId, "larger than 1 MB");
    std::string content;
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) FailLoad(path, loadFailId);
        if (n == 0) break;
        content.append(buffer, size_t(n));
        if (content.size() > size_t(kMaxSettingsBytes)) FailLoad(path, loadFailId, "larger than 1 MB");
    }
    return content;
}

Document Load(const std::string& path, int loadFailId) {
    InitialiseLibxml();
    const std::string content = ReadSettingsFile(path, loadFailId);
    // No network, no entity expansion: the file is data, not a way to reach other files.
    xmlDoc* doc = xmlReadMemory(content.data(), static_cast<int>(content.size()), path.c_str(), nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc) FailLoad(path, loadFailId);
    return Document(doc);
}

xmlNode* SelectSingleNode(xmlDoc* doc, const std::string& path, const std::string& xpath) {
    std::unique_ptr<xmlXPathContext, ContextDeleter> context(xmlXPathNewContext(doc));
    if (!context) throw EOutOfResources("XPath context");
    std::unique_ptr<xmlXPathObject, ObjectDeleter> found(
        xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(xpath.c_str()), context.get()));
    if (found && found->type == XPATH_NODESET && found->nodesetval && found->nodesetval->nodeNr > 0) {
        return found->nodesetval->nodeTab[0];
    }
    throw Exception("設定項目がありません Node=[" + xpath + "] Path=[" + path + "]");
}

std::string Text(xmlNode* node) {
    xmlChar* content = xmlNodeGetContent(node);
    std::string text = content ? reinterpret_cast<const char*>(content) : "";
    xmlFree(content);
    return text;
}

[[noreturn]] void FailWrite(const std::string& path, int error) {
    throw Exception("設定ファイル書き込み失敗 Path=[" + path + "] : " + std::strerror(error));
}

// The whole document in its own encoding, in memory: libxml2's file output can lose a
// failed write (a full disk) and still report success, so we write the bytes ourselves.
std::string Serialise(xmlDoc* doc, const std::string& target) {
    std::unique_ptr<xmlBuffer, decltype(&xmlBufferFree)> buffer(xmlBufferCreate(), xmlBufferFree);
    if (!buffer) throw EOutOfResources("XML buffer");
    xmlSaveCtxt* save = xmlSaveToBuffer(buffer.get(), reinterpret_cast<const char*>(doc->encoding), 0);
    if (!save) FailWrite(target, EINVAL);
    const long written = xmlSaveDoc(save, doc);
    if (xmlSaveClose(save) < 0 || written < 0) FailWrite(target, EIO);
    return std::string(reinterpret_cast<const char*>(xmlBufferContent(buffer.get())),
                       std::size_t(xmlBufferLength(buffer.get())));
}

bool WriteAll(int fd, const std::string& bytes, int& error) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? errno : EIO;
            return false;
        }
        done += std::size_t(n);
    }
    return true;
}

// Rewrites the file itself: its owner, group and other links stay. Not atomic, so only
// where a replacement would lose those.
void RewriteInPlace(const std::string& bytes, const std::string& target) {
    const int fd = open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) FailWrite(target, errno);
    int error = 0;
    bool ok = WriteAll(fd, bytes, error);
    if (ok && ftruncate(fd, off_t(bytes.size())) != 0) ok = false, error = errno;
    if (ok && fsync(fd) != 0) ok = false, error = errno;
    if (close(fd) != 0 && ok) ok = false, error = errno;
    if (!ok) FailWrite(target, error);
}

// Writes the document to a new file beside target and renames it over the target.
void ReplaceFile(xmlDoc* doc, const std::string& target) {
    struct stat original{};
    if (stat(target.c_str(), &original) != 0) FailWrite(target, errno);
    // Renaming over a write-protected file would succeed; the user protected it on purpose.
    // The mode decides, not access(): to root every file is writable.
    if ((original.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) FailWrite(target, EACCES);
    if (access(target.c_str(), W_OK) != 0) FailWrite(target, errno);
    const std::string bytes = Serialise(doc, target);
    if (original.st_nlink > 1 || original.st_uid != geteuid()) return RewriteInPlace(bytes, target);

    RemoveStaleSaveFiles(target);
    std::string temporary = TemporaryBeside(target);
    int fd = -1;
    try {
        fd = CreateTemporaryFile(temporary);
    } catch (const Exception&) {
        FailWrite(target, errno);
    }
    int error = 0;
    bool ok = WriteAll(fd, bytes, error);
    if (ok && fchmod(fd, original.st_mode & 07777) != 0) ok = false, error = errno;
    if (ok && fsync(fd) != 0) ok = false, error = errno;
    if (close(fd) != 0 && ok) ok = false, error = errno;
    if (ok && rename(temporary.c_str(), target.c_str()) != 0) ok = false, error = errno;
    if (!ok) {
        unlink(temporary.c_str());
        FailWrite(target, error);
    }
    // The new name reaches the disk too; failing here loses nothing, the file is whole.
    const std::string folder = target.substr(0, target.find_last_of('/') + 1);
    const int dirFd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        fsync(dirFd);
        close(dirFd);
    }
}

bool IsTrue(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text == "TRUE";
}

// Settings that are on unless they say "false", in any case.
bool IsFalse(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text == "FALSE";
}

}  // namespace

std::string SettingsPath(const TDataPlaces& places) {
    return places.SettingsFile();
}

std::string ReadSettingText(const std::string& path, const std::string& xpath, int loadFailId) {
    Document doc = Load(path, loadFailId);
    return Text(SelectSingleNode(doc.get(), path, xpath));
}

void SaveSettingText(const std::string& path, const std::string& xpath, const std::string& text,
                     int loadFailId) {
    Document doc = Load(path, loadFailId);
    xmlNode* node = SelectSingleNode(doc.get(), path, xpath);
    xmlNodeSetContent(node, nullptr);
    // Added as plain text, so '&' or '<' in it are escaped on saving, never parsed.
    xmlNodeAddContent(node, reinterpret_cast<const xmlChar*>(text.c_str()));
    // Replace what a link points to, not the link.
    char resolved[PATH_MAX];
    ReplaceFile(doc.get(), realpath(path.c_str(), resolved) ? std::string(resolved) : path);
}

bool ColorManagementSetting(const std::string& path) {
    try {
        std::string text = ReadSettingText(path, kColorManagementXPath, 5543);
        for (char& c : text)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return text != "false";
    } catch (const std::exception&) {
        return true;
    }
}

namespace {
// A new element at the end of `parent`, indented as the element before it.
xmlNode* AddElement(xmlDoc* doc, xmlNode* parent, const std::string& name) {
    xmlNode* element = xmlNewDocNode(doc, nullptr, reinterpret_cast<const xmlChar*>(name.c_str()), nullptr);
    if (!element) throw EOutOfResources("XML element");
    xmlNode* last = parent->last;
    if (!last || last->type != XML_TEXT_NODE || !xmlIsBlankNode(last)) return xmlAddChild(parent, element);
    xmlNode* indent = nullptr;
    for (xmlNode* n = last->prev; n; n = n->prev) {
        if (n->type != XML_ELEMENT_NODE) continue;
        if (n->prev && n->prev->type == XML_TEXT_NODE && xmlIsBlankNode(n->prev)) indent = n->prev;
        break;
    }
    xmlAddPrevSibling(last, element);
    if (indent) xmlAddPrevSibling(element, xmlCopyNode(indent, 1));
    return element;
}
}  // namespace

void SavePictureWindowSettings(const std::string& path, const TPictureWindowSettings& settings) {
    Document doc = Load(path, 5809);
    const TPictureWindowSettings defaults;
    const struct {
        const char* xpath;
        std::string text;
        bool isDefault;
    } values[] = {
        {kAlwaysOnTopXPath, settings.AlwaysOnTop ? "true" : "false", settings.AlwaysOnTop == defaults.AlwaysOnTop},
        {kOpacityXPath, std::to_string(settings.Opacity), settings.Opacity == defaults.Opacity},
        {kShowThroughXPath, settings.ShowThrough ? "true" : "false", settings.ShowThrough == defaults.ShowThrough},
    };
    for (const auto& v : values) {
        xmlNode* node = nullptr;
        try {
            node = SelectSingleNode(doc.get(), path, v.xpath);
        } catch (const EOutOfResources&) {
            throw;
        } catch (const Exception&) {
            // A file without the element already means its default.
            if (v.isDefault) continue;
            const std::string xpath = v.xpath;
            const std::size_t cut = xpath.find_last_of('/');
            node = AddElement(doc.get(), SelectSingleNode(doc.get(), path, xpath.substr(0, cut)), xpath.substr(cut + 1));
        }
        xmlNodeSetContent(node, nullptr);
        xmlNodeAddContent(node, reinterpret_cast<const xmlChar*>(v.text.c_str()));
    }
    char resolved[PATH_MAX];
    ReplaceFile(doc.get(), realpath(path.c_str(), resolved) ? std::string(resolved) : path);
}

void SaveAutoSize(const std::string& path, bool autoSize) {
    SaveSettingText(path, kAutoSizeXPath, autoSize ? "true" : "false", 5809);
}

std::string DatabasePasswordSetting(const std::string& path, int loadFailId) {
    struct stat file{};
    if (stat(path.c_str(), &file) != 0 && errno == ENOENT) return kDefaultDatabasePassword;
    Document doc = Load(path, loadFailId);
    xmlNode* node = nullptr;
    try {
        node = SelectSingleNode(doc.get(), path, kDatabasePasswordXPath);
    } catch (const EOutOfResources&) {
        throw;
    } catch (const Exception&) {
        return kDefaultDatabasePassword;  // no such element
    }
    return Text(node);
}

namespace {
TSettingReport settingReport = nullptr;
}

void SetSettingReport(TSettingReport report) { settingReport = std::move(report); }

TPctSetting::TPctSetting() : TPctSetting(SysParam ? SysParam->Places : TDataPlaces()) {}

TPctSetting::TPctSetting(TDataPlaces places) : places_(std::move(places)) { LoadSettings(); }

namespace {
// The element's text, or nothing when the file has no such element.
std::optional<std::string> OptionalText(xmlDoc* doc, const std::string& path, const char* xpath) {
    try {
        return Text(SelectSingleNode(doc, path, xpath));
    } catch (const EOutOfResources&) {
        throw;
    } catch (const Exception&) {
        return std::nullopt;
    }
}

TPictureWindowSettings ReadWindowSettings(xmlDoc* doc, const std::string& path) {
    TPictureWindowSettings read;
    if (auto text = OptionalText(doc, path, kAlwaysOnTopXPath)) read.AlwaysOnTop = IsTrue(*text);
    if (auto text = OptionalText(doc, path, kShowThroughXPath)) read.ShowThrough = !IsFalse(*text);
    if (auto text = OptionalText(doc, path, kOpacityXPath)) {
        char* end = nullptr;
        errno = 0;
        const long value = std::strtol(text->c_str(), &end, 10);
        if (text->empty() || *end != '\0' || errno != 0 || value < 10 || value > 100)
            throw Exception("設定値が正しくありません Node=[" + std::string(kOpacityXPath) + "] Value=[" + *text +
                            "] Path=[" + path + "]");
        read.Opacity = int(value);
    }
    return read;
}
}  // namespace

bool TPctSetting::LoadSettings() {
    try {
        const std::string path = SettingsPath(places_);
        Document doc = Load(path, 5543);
        AutoSize = IsTrue(Text(SelectSingleNode(doc.get(), path, kAutoSizeXPath)));
        Window = ReadWindowSettings(doc.get(), path);
        return true;
    } catch (const Exception& e) {
        if (settingReport) settingReport(9201, e.Message());
        return false;
    }
}

bool TPctSetting::Reload() {
    LoadSettings();
    return true;
}
