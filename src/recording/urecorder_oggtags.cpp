// Vorbis comments of a finished Ogg recording, through TagLib; see
// urecorder_tags.h.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include <taglib/flacpicture.h>
#include <taglib/opusfile.h>
#include <taglib/tstring.h>
#include <taglib/vorbisfile.h>
#include <taglib/xiphcomment.h>

#include "urecorder_tags.h"
#include "ulog.h"

namespace {

void SetField(TagLib::Ogg::XiphComment& comment, const char* key, const std::string& value) {
    if (value.empty()) {
        comment.removeFields(key);
        return;
    }
    comment.addField(key, TagLib::String(BoundedTagText(value), TagLib::String::UTF8), true);
}

// The cover as METADATA_BLOCK_PICTURE, replacing any picture there was.
void SetCover(TagLib::Ogg::XiphComment& comment, const std::string& coverFile) {
    comment.removeAllPictures();
    TCoverPicture cover;
    if (coverFile.empty() || !ReadCoverPicture(coverFile, cover)) return;
    auto picture = std::make_unique<TagLib::FLAC::Picture>();
    picture->setType(TagLib::FLAC::Picture::FrontCover);
    picture->setMimeType(cover.MimeType);
    picture->setDescription("Logo");
    picture->setData(TagLib::ByteVector(cover.Bytes.data(), static_cast<unsigned>(cover.Bytes.size())));
    comment.addPicture(picture.release());  // the comment owns its pictures
}

void FillComment(TagLib::Ogg::XiphComment& comment, const TRecordTags& tags) {
    SetField(comment, "ARTIST", tags.Artist);
    SetField(comment, "TITLE", tags.Title);
    SetField(comment, "ALBUM", tags.Album);
    SetField(comment, "DATE", tags.Date);
    SetField(comment, "COMMENT", tags.Comment);
    SetCover(comment, tags.CoverFile);
}

// Tags the Vorbis or Opus file at `path` in place.
template <typename TFile>
bool TagAs(const std::string& path, const TRecordTags& tags, bool& valid) {
    TFile file(path.c_str(), false);
    valid = file.isValid() && file.tag() != nullptr;
    if (!valid) return false;
    FillComment(*file.tag(), tags);
    return file.save();
}

}  // namespace

bool WriteOggTags(const std::string& path, const TRecordTags& tags) {
    namespace fs = std::filesystem;
    // Tagged on a copy that then replaces the file: a failure half-way
    // leaves the recording as it was.
    // Named as the start-up clean-up of stale temporary files knows them.
    std::string temp = fs::path(path).parent_path().string() + "/." + fs::path(path).filename().string() + ".tmp-XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        PLAYER_LOG("recorder", "no temporary file for the tags of %s (errno %d)", path.c_str(), errno);
        return false;
    }
    ::close(fd);
    std::error_code error;
    fs::copy_file(path, temp, fs::copy_options::overwrite_existing, error);
    bool ok = !error;
    if (ok) {
        bool valid = false;
        ok = TagAs<TagLib::Ogg::Vorbis::File>(temp, tags, valid);
        if (!valid) ok = TagAs<TagLib::Ogg::Opus::File>(temp, tags, valid);
        if (!valid) PLAYER_LOG("recorder", "%s is neither Vorbis nor Opus: no tags", path.c_str());
    }
    if (ok) {
        ::chmod(temp.c_str(), 0644);
        ok = ::rename(temp.c_str(), path.c_str()) == 0;
    }
    if (!ok) {
        PLAYER_LOG("recorder", "the tags of %s were not written", path.c_str());
        ::unlink(temp.c_str());
    }
    return ok;
}
