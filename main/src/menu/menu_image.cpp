// The register image: its upload once per shift of each fiscal storage of a
// fiscal register, and its restore from the cloud by the factory mode.
// IMAGE_SHIFT is the shift of the last upload; the file beside it names the
// storage that shift belongs to, so a new storage (shifts from 1 again)
// uploads in its first shift.
#include "EncodeConvertor.h"
#include "bios.h"
#include "constants.h"
#include "filesvo.h"
#include "https_exchange.h"
#include "logstore/logstore.h"
#include "menu.h"
#include "platform/root.h"
#include "register_image.h"
#include "sqlWrapper.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace {

constexpr int64_t kStageFiscal = 2;
const char kImageShiftFs[] = "/Varno/imageShiftFs";

// A missing file gives an empty string, which matches no real storage number, so sendImage then
// counts nothing as sent.
std::string imageShiftFs()
{
    std::ifstream in(Platform_Path(kImageShiftFs));
    std::string fs;
    std::getline(in, fs);
    return fs;
}

// The inner block closes the stream, and so flushes it, before the rename. The rename swaps the
// file in one step, so a reader finds the old number or the new one, not a half-written line.
void setImageShiftFs(const std::string& fs)
{
    const std::string path = Platform_Path(kImageShiftFs);
    const std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << fs << "\n";
    }
    std::rename(tmp.c_str(), path.c_str());
}

}  // namespace

void Menu::sendImage()
{
    if (!cloud || !bios || !bios->rus() || !sqlWrapper) {
        logERR_c(0, CP866_TEXT("%s Нулевой указатель при отправке образа!"), "void Menu::sendImage()");
        return;
    }
    if (config.STAGE != kStageFiscal) {
        logDBG_c(0, "%s:: Exit! not fiscal mode!", "sendImage");
        return;
    }
    BIOS::RUS& rus = *bios->rus();
    if (!rus.isShiftOpen_get()) {
        logDBG_c(0, "%s:: Exit! shift NOT opened!", "sendImage");
        return;
    }
    // Held from reading the shift to recording it, so two callers cannot both find the same shift
    // unsent.
    std::lock_guard<std::mutex> lock(fiscalTaskMutex);
    rus.getFSshiftParam();
    sqlWrapper->updateOptimized(1, ::IMAGE_SHIFT, &config);
    const uint32_t current = rus.shift_num_get();
    const std::string fs = config.FS_NUMBER;
    // A shift of another storage says nothing of this one's.
    const uint32_t sent = imageShiftFs() == fs ? config.IMAGE_SHIFT : 0;
    if (sent >= current) {
        logDBG_c(0, "%s:: Exit! Image sent on shift=%u, currentshift=%u", "sendImage", sent, current);
        return;
    }
    if (cloud->uploadImage(config) != 0)
        return;
    // Reached only after a successful upload, so a failed one is tried again on the next call. The
    // shift is stored before the storage number: a power cut between the two costs one repeated
    // upload, while the reverse order could pair the new storage with the old, higher shift and
    // hold its uploads back.
    config.IMAGE_SHIFT = current;
    sqlWrapper->updateOptimized(0, ::IMAGE_SHIFT, &config);
    setImageShiftFs(fs);
    logWARN_c(0, CP866_TEXT("%s:: образ успешно отправлен на сервер! Shift = %u"), "sendImage", current);
}

bool Menu::applyImage()
{
    static const char* const kName = "bool Menu::applyImage()";
    if (!cloud || !files || !bios || !bios->rus()) {
        logERR_c(0, CP866_TEXT("%s Нулевой указатель при приеме образа!"), kName);
        return false;
    }
    BIOS::RUS& rus = *bios->rus();
    // The number is read from the storage itself, since downloadImage is given config and must
    // find the current one there.
    rus.fs_number_ask();
    config.FS_NUMBER = rus.fs_number_get();
    const std::string download = Platform_Path("/download");
    if (!cloud->downloadImage(config)) {
        ::rmdir(download.c_str());
        logERR_c(0, CP866_TEXT("%s Ошибка обновления образом! Файл не скачан!"), kName);
        return false;
    }
    const std::string image = Platform_Path(cloud->imageFilePath);
    struct stat st {};
    if (::stat(image.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        ::rmdir(download.c_str());
        return false;
    }
    logWARN_c(0, CP866_TEXT("%s Файл с образом успешно скачан!!!"), kName);
    // The deciphered archive is kept only for the restore; it is unlinked below whether or not
    // that worked.
    const std::string plain = Platform_Path("/Varno/image.tar");
    std::string error;
    // restore runs only if decipher succeeded, so error holds the reason of the step that failed.
    const bool applied = RegisterImage::decipher(image, plain, cloud->imagePassphrase(), error) &&
                         RegisterImage::restore(Platform_Root(), plain, error);
    if (applied)
        logERR_c(0, CP866_TEXT("%s Был применен образ системы!"), kName);
    else
        logERR_c(0, CP866_TEXT("%s Ошибка применения образа ! %s"), kName, error.c_str());
    ::unlink(image.c_str());
    ::unlink(plain.c_str());
    ::rmdir(download.c_str());
    ::sync();
    ::sync();
    return applied;
}
