#include "features/media/intent.hpp"

#include "features/common/form_reader.hpp"

namespace tessary::media {

util::Result<MediaIntent> read_media_intent(const json::Value& form) {
  return features::try_read_form<MediaIntent>(form);
}

std::string_view operation_label_key(Operation op) {
  switch (op) {
    case Operation::remux:
      return "backend.media.operation.remux";
    case Operation::transcode:
      return "backend.media.operation.transcode";
    case Operation::video_extract:
      return "backend.media.operation.videoExtract";
    case Operation::audio:
      return "backend.media.operation.audio";
    case Operation::subtitle_extract:
      return "backend.media.operation.subtitleExtract";
    case Operation::thumbnail:
      return "backend.media.operation.thumbnail";
    case Operation::gif:
      return "backend.media.operation.gif";
    case Operation::frames:
      return "backend.media.operation.frames";
  }
  return "";
}

}  // namespace tessary::media
