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

#include "app/unException.h"
#include "app/unLog.h"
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

Document Load(const std::string& path, int loadFailId) {
    InitialiseLibxml();
    // No network, no entity expansion: the file is data, not a way to reach other files.
    xmlDoc* doc = xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!doc) throw Exp(loadFailId, "設定ファイル読み込み失敗 Path=[" + path + "]");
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

// Writes the document to a new file beside target and renames it over the target.
void ReplaceFile(xmlDoc* doc, const std::string& target) {
    struct stat original{};
    if (stat(target.c_str(), &original) != 0) FailWrite(target, errno);
    // Renaming over a write-protected file would succeed; the user protected it on purpose.
    if (access(target.c_str(), W_OK) != 0) FailWrite(target, errno);

    std::string temporary = target + ".XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0) FailWrite(target, errno);
    bool ok = false;
    int error = 0;
    if (xmlSaveCtxt* save = xmlSaveToFd(fd, reinterpret_cast<const char*>(doc->encoding), 0)) {
        const long written = xmlSaveDoc(save, doc);
        ok = xmlSaveClose(save) >= 0 && written >= 0;
        error = EIO;
    }
    if (ok && fchmod(fd, original.st_mode & 07777) != 0) ok = false, error = errno;
    if (ok && fsync(fd) != 0) ok = false, error = errno;
    if (close(fd) != 0 && ok) ok = false, error = errno;
    if (ok && rename(temporary.c_str(), target.c_str()) != 0) ok = false, error = errno;
    if (!ok) {
        unlink(temporary.c_str());
        FailWrite(target, error);
    }
}

bool IsTrue(std::string text) {
    for (char& c : text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return text == "TRUE";
}

}  // namespace

std::string SettingsPath(const std::string& appDir) {
    return appDir + "conf/Glasswing.xml";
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

TPctSetting::TPctSetting(std::string appDir)
    : appDir_(appDir.empty() && SysParam ? SysParam->AppDir : std::move(appDir)) {
    LoadSettings();
}

bool TPctSetting::LoadSettings() {
    try {
        AutoSize = IsTrue(ReadSettingText(SettingsPath(appDir_), kAutoSizeXPath, 5543));
        return true;
    } catch (const Exception& e) {
        WriteMessage(9201, e.Message());
        return false;
    }
}

bool TPctSetting::Reload() {
    LoadSettings();
    return true;
}
