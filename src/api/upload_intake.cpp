// The one intake of uploaded files, shared by the logo and firmware routes:
// one file part under the route's size limit, text fields bounded, a few
// uploads spooled at once into the server's private folder, the client's
// name cut to its base name, images checked by their content.
#include "api/upload_intake.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <filesystem>

#include "api/audit.h"
#include "api/web_server.h"
#include "framework/tools/errno_text.h"
#include "framework/tools/strings.h"
#include "framework/utils/log/log.h"

namespace api {

namespace fs = std::filesystem;
namespace kit = framework::server::kit;
using tools::api::Error;

namespace {

constexpr std::string_view kTempPrefix = "stelvo-upload-";

// Frees the upload's place when the request ends (the context's store
// goes with it, after the temporary file is gone or moved).
struct UploadSlot {
  explicit UploadSlot(std::shared_ptr<std::atomic<std::uint64_t>> b) : busy(std::move(b)) {}
  std::shared_ptr<std::atomic<std::uint64_t>> busy;
  UploadSlot(const UploadSlot&) = delete;
  UploadSlot& operator=(const UploadSlot&) = delete;
  ~UploadSlot() { busy->fetch_sub(1); }
};

// The text fields and, per file, its name and size: what the audit record
// keeps of a form.
std::string FormSummary(const kit::MultipartForm& form) {
  std::string out;
  auto add = [&](std::string_view key, std::string_view value) {
    if (!out.empty()) out += '&';
    out.append(key).append("=").append(value);
  };
  for (const auto& [key, values] : form.values)
    for (const auto& v : values) add(key, IsSecretName(key) ? std::string_view(kSecretMask) : std::string_view(v));
  for (const auto& [key, files] : form.files)
    for (const auto& f : files) add(key, f.filename + " (" + std::to_string(f.size) + " bytes)");
  return out;
}

Error UploadRefused(std::string text) {
  return tools::api::NewError(tools::api::kParamsInvalid, framework::errors::Error(std::move(text)));
}

}  // namespace

std::optional<std::string_view> ImageKind(const fs::path& path) {
  std::array<unsigned char, 12> head{};
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  ssize_t n = ::read(fd, head.data(), head.size());
  ::close(fd);
  if (n < 0) return std::nullopt;
  auto has = [&](std::size_t at, std::string_view magic) {
    return static_cast<std::size_t>(n) >= at + magic.size() &&
           std::memcmp(head.data() + at, magic.data(), magic.size()) == 0;
  };
  if (has(0, "\x89PNG\r\n\x1a\n")) return "png";
  if (has(0, "\xff\xd8\xff")) return "jpeg";
  if (has(0, "GIF87a") || has(0, "GIF89a")) return "gif";
  if (has(0, "RIFF") && has(8, "WEBP")) return "webp";
  return std::nullopt;
}

bool ExtensionFits(std::string_view kind, const fs::path& name) {
  const std::string ext = framework::tools::ToLower(name.extension().string());
  if (kind == "jpeg") return ext == ".jpg" || ext == ".jpeg";
  return ext == "." + std::string(kind);
}

fs::path PrivateUploadFolder(const std::string& configured) {
  std::error_code ec;
  if (!configured.empty()) {
    fs::path dir(configured);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
      framework::log::plain::Errorf("upload folder {}: {}", configured, framework::tools::ErrnoText(errno));
    } else {
      struct stat st {};
      // Ours alone: a folder (not a link to one) of this user, closed to others.
      if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
          ::chmod(dir.c_str(), 0700) == 0) {
        // Files a stopped server left behind.
        for (const auto& e : fs::directory_iterator(dir, ec)) {
          if (e.path().filename().string().starts_with(kTempPrefix)) fs::remove(e.path(), ec);
        }
        return dir;
      }
      framework::log::plain::Errorf("upload folder {}: not a folder of this user; a new one is used", configured);
    }
  }
  std::string tmpl = (fs::temp_directory_path(ec) / "stelvo-uploads-XXXXXX").string();
  if (ec) tmpl = "/tmp/stelvo-uploads-XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) {
    framework::log::plain::Errorf("upload folder: {}", framework::tools::ErrnoText(errno));
    return {};
  }
  return tmpl;
}

std::expected<kit::FormFile, Error> WebServer::uploadedFile(const Context& c, const UploadRule& rule) const {
  const std::uint64_t most = Positive(options_.settings.uploads_at_once, kDefaultUploadsAtOnce);
  if (uploads_busy_->fetch_add(1) >= most) {
    uploads_busy_->fetch_sub(1);
    return std::unexpected(tools::api::WithInternalError(framework::errors::Error("上传任务过多，请稍后再试")));
  }
  c.Set("upload-slot", std::make_shared<UploadSlot>(uploads_busy_));

  const std::uint64_t limit = Positive(rule.limit, rule.fallback);
  c->SetMaxFileBytes(limit);
  c->SetMaxFileParts(1);
  auto form = c->Multipart();
  if (!form) {
    if (form.error().Is(kit::kFileTooLarge)) {
      return std::unexpected(
          tools::api::WithInternalError(framework::errors::Errorf("上传文件过大，不能超过 {} 字节", limit)));
    }
    if (form.error().Is(kit::kTooManyFiles)) return std::unexpected(UploadRefused("只能上传一个文件"));
    return std::unexpected(tools::api::WithInternalError(form.error()));
  }
  auto file = c.FormFile("file");
  if (!file) return std::unexpected(tools::api::WithInternalError(file.error()));
  // The client's name may carry folders: only its last part is used.
  file->filename = fs::path(file->filename).filename().string();
  if (rule.image_only) {
    auto kind = ImageKind(file->path);
    if (!kind || !ExtensionFits(*kind, file->filename)) {
      return std::unexpected(UploadRefused("只能上传 PNG、JPEG、GIF 或 WebP 图片，且扩展名与内容一致"));
    }
  }
  SetAuditTexts(c, {.payload = FormSummary(**form), .response = std::nullopt});
  return std::move(*file);
}

}  // namespace api
