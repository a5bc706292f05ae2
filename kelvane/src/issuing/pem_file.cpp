#include "issuing/pem_file.h"

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/bytes.h"
#include "base/log.h"
#include "base/path_text.h"
#include "base/result.h"
#include "base/retrying_io.h"
#include "base/system_error_text.h"
#include "base/unique_fd.h"
#include "pem/pem_encoding.h"

namespace kelvane {
namespace {

struct KindTraits {
    std::string_view pemType;
    int openFlags;
    mode_t createMode;
};

KindTraits traitsOf(PemFileKind kind) {
    switch (kind) {
        case PemFileKind::certificate:
            return {"CERTIFICATE", O_RDWR | O_CREAT | O_TRUNC, 0666};
        case PemFileKind::privateKey:
            break;
    }
    return {"RSA PRIVATE KEY", O_WRONLY | O_CREAT | O_TRUNC, 0600};
}

// Writes, flushes to the device and closes; the descriptor is gone afterwards.
Status finishFile(UniqueFd file, std::string_view text, const std::string& path) {
    // A regular file never takes nothing of a non-empty write; whatever stands
    // at the path, the text is then not stored (EIO).
    if (const int error = writeFully(file.get(), text); error != 0) {
        return systemError("write", path, error);
    }
    // EINVAL and EROFS say that the file (a pipe, a character device such as
    // /dev/null) has nothing to synchronise; the data went where it goes.
    if (::fsync(file.get()) != 0 && errno != EINVAL && errno != EROFS) {
        return systemError("fsync", path, errno);
    }
    // The descriptor is released even when close reports an error, so it is
    // never retried. EINTR loses nothing once fsync has succeeded.
    if (::close(file.release()) != 0 && errno != EINTR) {
        return systemError("close", path, errno);
    }
    return {};
}

}  // namespace

Status writePemFile(const std::string& outCertDirectory, std::string_view fileName,
                    PemFileKind kind, std::span<const std::uint8_t> der) {
    const KindTraits traits = traitsOf(kind);
    const std::string path = joinPath({outCertDirectory, fileName});
    UniqueFd file(
        ::open(path.c_str(), traits.openFlags | O_CLOEXEC | O_LARGEFILE, traits.createMode));
    if (!file) {
        return systemError("open", path, errno);
    }
    const SecretString text = encodePem(traits.pemType, der);
    if (Status finished = finishFile(std::move(file), text, path); !finished) {
        return finished;
    }
    std::string line(fileName);
    line.append(" created at ").append(path).append("\n");
    logLine(line);
    return {};
}

}  // namespace kelvane
