// The ID3v2.4 tag in front of MP3 and AAC recordings, rendered by TagLib;
// see urecorder_tags.h.
#include <memory>
#include <string>

#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tstring.h>

#include "urecorder_tags.h"

namespace {

// Both text helpers convert through here, so every tag text from the caller passes BoundedTagText
// before TagLib decodes it as UTF-8.
TagLib::String Utf8(const std::string& text) { return TagLib::String(BoundedTagText(text), TagLib::String::UTF8); }

// An empty text adds no frame, which lets Id3v2Tag recognise a tag without content.
void AddText(TagLib::ID3v2::Tag& tag, const char* id, const std::string& text) {
    if (text.empty()) return;
    // Exactly four bytes are read from `id`, so it must be a full frame ID such as "TPE1".
    auto frame = std::make_unique<TagLib::ID3v2::TextIdentificationFrame>(TagLib::ByteVector(id, 4),
                                                                            TagLib::String::UTF8);
    frame->setText(Utf8(text));
    tag.addFrame(frame.release());  // the tag owns its frames
}

void AddComment(TagLib::ID3v2::Tag& tag, const std::string& text) {
    if (text.empty()) return;
    auto frame = std::make_unique<TagLib::ID3v2::CommentsFrame>(TagLib::String::UTF8);
    // A comment frame carries a three-letter ISO 639-2 language code; "deu" is German.
    frame->setLanguage("deu");
    frame->setText(Utf8(text));
    tag.addFrame(frame.release());
}

void AddCover(TagLib::ID3v2::Tag& tag, const std::string& coverFile) {
    TCoverPicture picture;
    // Without a readable picture only the cover is left out; the text frames stay.
    if (coverFile.empty() || !ReadCoverPicture(coverFile, picture)) return;
    auto frame = std::make_unique<TagLib::ID3v2::AttachedPictureFrame>();
    frame->setTextEncoding(TagLib::String::UTF8);
    frame->setType(TagLib::ID3v2::AttachedPictureFrame::FrontCover);
    frame->setMimeType(picture.MimeType);
    frame->setDescription("Logo");
    frame->setPicture(TagLib::ByteVector(picture.Bytes.data(), static_cast<unsigned>(picture.Bytes.size())));
    tag.addFrame(frame.release());
}

}  // namespace

std::string Id3v2Tag(const TRecordTags& tags) {
    TagLib::ID3v2::Tag tag;
    AddText(tag, "TPE1", tags.Artist);
    AddText(tag, "TIT2", tags.Title);
    AddText(tag, "TALB", tags.Album);
    AddText(tag, "TDRC", tags.Date);
    AddComment(tag, tags.Comment);
    AddCover(tag, tags.CoverFile);
    // With no frames the result is an empty string, not a bare tag header.
    if (tag.frameList().isEmpty()) return {};
    const TagLib::ByteVector bytes = tag.render(TagLib::ID3v2::v4);
    // The size is passed explicitly because a rendered tag contains zero bytes, at which a C
    // string would end.
    return std::string(bytes.data(), bytes.size());
}
