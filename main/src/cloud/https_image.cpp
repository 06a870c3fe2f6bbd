// The register image's exchange with the image store: the upload target
// asked for once per shift and the PUT of the enciphered image, and the
// download of the image kept for the register's fiscal storage.
#include "https_exchange.h"

#include "EncodeConvertor.h"
#include "config.h"
#include "logstore/logstore.h"
#include "platform/root.h"
#include "register_image.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

namespace {

// The bound applies to the enciphered file, in bytes, and is inclusive: 199 bytes is refused, 200
// goes up.
constexpr uint64_t kSmallestImage = 200;
// An image far above any register's is no image.
constexpr int64_t kLargestImage = 256LL * 1024 * 1024;

}  // namespace

// Returns sendRequest's own code when the target cannot be asked for, and 255 when json is null,
// the answer does not parse or the upload fails.
int HttpsExchange::uploadImage(const Config& cfg)
{
    static const char* const kName = "int HttpsExchange::uploadImage(const Config&)";
    if (!json) {
        logERR_c(0, CP866_TEXT("%s Нулевые указатели при получении ссылки для отправки образа!"), kName);
        return 255;
    }
    const int asked = sendRequest(IMAGE_UPLOAD, urlConfigs, &cfg);
    if (asked != 0)
        return asked;
    const std::string text = getAnswer();
    // An empty answer names no target, so the exchange ends here before anything is packed. A
    // return of 0 therefore means either an uploaded image or nothing to upload.
    if (text.empty())
        return 0;
    JSON::JSON_IMAGE record;
    if (!json->jsonImageUploadParser(text, record)) {
        logERR_c(0, CP866_TEXT("%s Ошибка парса ответа от сервера"), kName);
        logERR_c(0, CP866_TEXT("%s Ошибка отправки образа на сервер"), kName);
        return 255;
    }
    if (!uploadImageToServer(record)) {
        logERR_c(0, CP866_TEXT("%s Ошибка отправки образа на сервер"), kName);
        return 255;
    }
    return 0;
}

// Packs the tree under Platform_Root, enciphers the archive and PUTs the result to the URL from
// the answer. Both work files are removed on every way out.
bool HttpsExchange::uploadImageToServer(const JSON::JSON_IMAGE& record)
{
    static const char* const kName = "uploadImageToServer";
    logDBG_c(0, "%s:: uploadImageToServer start", kName);
    const std::string plain = Platform_Path("/Varno/image.tar");
    const std::string sealed = Platform_Path("/Varno/image.enc");
    // Unlinking a name that is already gone merely fails, so this can be called from any exit,
    // however far the work got.
    const auto removeWork = [&] {
        ::unlink(plain.c_str());
        ::unlink(sealed.c_str());
    };
    std::string error;
    // The && keeps the order: encipher reads what pack wrote and is not tried when pack fails.
    // Both report through the same error string.
    const bool made = RegisterImage::pack(Platform_Root(), plain, error) &&
                      RegisterImage::encipher(plain, sealed, settings.imagePassphrase, error);
    // The plain archive never outlives its cipher.
    ::unlink(plain.c_str());
    if (!made)
        logERR_c(0, "%s:: %s", kName, error.c_str());
    struct stat st {};
    if (::stat(sealed.c_str(), &st) != 0) {
        removeWork();
        logERR_c(0, CP866_TEXT("%s:: Ошибка получения stat архива образа!"), kName);
        return false;
    }
    // This size is both checked against the lower bound and handed to putFile as the length of the
    // body, so the file must not change in between.
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    logWARN_c(0, "uploading file Size = %llu bytes", static_cast<unsigned long long>(size));
    if (size < kSmallestImage) {
        logERR_c(0, "%s::  ERROR TOO SMALL FILE!!!!!  file Size = %llu bytes ", kName,
                 static_cast<unsigned long long>(size));
        logERR_c(0, "%s:: ERROR! fdImage == nullptr ", kName);
        removeWork();
        return false;
    }
    FILE* file = std::fopen(sealed.c_str(), "rb");
    if (!file) {
        logERR_c(0, "%s:: ERROR! fdImage == nullptr ", kName);
        removeWork();
        return false;
    }
    bool result = false;
    // An unresolved server leaves result false and falls through to the shared fclose and cleanup
    // below, instead of returning with the file still open.
    if (!isSiteServerResolved()) {
        logERR_c(0, CP866_TEXT("%s:: Ошибка отправки образа: !isSiteServerResolved "), kName);
    } else {
        // The target is built with the ssuk from the answer. Log lines take it through forLog;
        // only putFile gets the string as it is.
        const std::string target = withUploadKey(record.uploadUrl, record.ssuk);
        logWARN_c(0, CP866_TEXT("%s:: Отправка образа на : %s "), kName, forLog(target).c_str());
        long status = 0;
        int code = 0;
        std::string why;
        // No extra headers go with an image, hence the empty list. The last three arguments bring
        // back the HTTP status, the transfer code and its text for the error line.
        result = putFile(target, file, size, {}, status, code, why);
        logWARN_c(0, "uploaded image to URL:%s", forLog(target).c_str());
        if (result)
            logWARN_c(0, CP866_TEXT("%s:: Отправка образа завершена!"), kName);
        else
            logERR_c(0, CP866_TEXT("%s:: Ошибка отправки образа: http:%ld  curl:%s (%d)"), kName, status,
                     why.c_str(), code);
    }
    std::fclose(file);
    removeWork();
    return result;
}

bool HttpsExchange::downloadImage(const Config& cfg)
{
    static const char* const kName = "bool HttpsExchange::downloadImage(const Config&)";
    if (!json) {
        logERR_c(0, CP866_TEXT("%s Нулевые указатели при получении ссылки для получения образа!"), kName);
        return false;
    }
    // Emptied first: a file left from before is never taken for this image.
    ::unlink(Platform_Path(imageFilePath).c_str());
    if (sendRequest(IMAGE_DOWNLOAD, urlConfigs, &cfg) != 0)
        return false;
    const std::string text = getAnswer();
    // With no image named the call succeeds and the path stays empty, since the old file is
    // already unlinked. A caller that needs the image must look for the file too.
    if (text.empty())
        return true;
    JSON::JSON_IMAGE record;
    const bool verdict = json->jsonImageDownloadParser(text, record);
    // Compared before the transfer, so an image of another fiscal storage is refused without being
    // written to disk.
    if (verdict && record.fnNumber != cfg.FS_NUMBER) {
        logERR_c(0, "%s the image is of FS %s, not %s", kName, record.fnNumber.c_str(), cfg.FS_NUMBER.c_str());
        return false;
    }
    // The limit passed here is 256 * 1024 * 1024 = 268435456 bytes.
    const int downloaded = downloadTo(record.downloadUrl, Platform_Path(imageFilePath), kLargestImage);
    if (downloaded != 0)
        return false;
    return verdict;
}
