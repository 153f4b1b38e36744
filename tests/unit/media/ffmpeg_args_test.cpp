#include <gtest/gtest.h>

#include <clocale>

#include "base/json/value.hpp"
#include "features/media/ffmpeg_args.hpp"

namespace tessary::media {
namespace {

using Args = std::vector<std::string>;

MediaIntent intent(std::string_view form) {
  auto r = read_media_intent(json::parse(form));
  EXPECT_TRUE(r.ok()) << r.error();
  return r ? *r : MediaIntent{};
}

const Args head = {"-hide_banner", "-nostats", "-loglevel", "warning", "-n", "-i", "IN"};
const Args meta = {"-map_metadata", "0", "-map_chapters", "0"};

Args cat(std::initializer_list<Args> parts) {
  Args out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct Case {
  std::string name;
  std::string form;
  Args expected;
  std::optional<std::string> encoder = std::nullopt;
};

TEST(FfmpegArgs, Table) {
  const std::vector<Case> cases = {
      {"default transcode", "{}",
       cat({head,
            {"-map", "0"},
            meta,
            {"-c:v", "copy", "-c:a", "copy", "-c:s", "mov_text", "-movflags", "+faststart", "OUT"}})},
      {"transcode with encoders, width and speed",
       R"({"videoCodec":"libx264","audioCodec":"aac","width":"1280","speed":2})",
       cat({head,
            {"-map", "0"},
            meta,
            {"-c:v", "libx264", "-c:a", "aac", "-c:s", "mov_text", "-vf",
             "scale=1280:-2:flags=lanczos,setpts=0.500000*PTS", "-af", "atempo=2.000", "-crf", "20", "-preset",
             "medium", "-movflags", "+faststart", "-b:a", "192k", "OUT"}})},
      {"remux to mkv", R"({"operation":"remux","container":"mkv"})",
       cat({head, {"-map", "0"}, meta, {"-c:v", "copy", "-c:a", "copy", "-c:s", "copy", "-c:d", "copy", "OUT"}})},
      {"remux to mp4 without mapAll keeps the data step", R"({"operation":"remux","container":"mp4","mapAll":false})",
       cat({head,
            meta,
            {"-c:v", "copy", "-c:a", "copy", "-c:s", "mov_text", "-c:d", "copy", "-movflags", "+faststart", "OUT"}})},
      {"remux re-encodes with filters, default encoder",
       R"({"operation":"remux","container":"mkv","crop":"iw/2:ih:0:0"})",
       cat({head,
            {"-map", "0"},
            meta,
            {"-c:v", "h264_nvenc", "-c:a", "copy", "-c:s", "copy", "-c:d", "copy", "-vf", "crop=iw/2:ih:0:0", "OUT"}}),
       "h264_nvenc"},
      {"copy with crop and no default encoder", R"({"crop":"100:100"})",
       cat({head,
            {"-map", "0"},
            meta,
            {"-c:v", "libx264", "-c:a", "copy", "-c:s", "mov_text", "-vf", "crop=100:100", "-crf", "20", "-preset",
             "medium", "-movflags", "+faststart", "OUT"}})},
      {"transcode without mapAll", R"({"mapAll":false,"container":"mp4"})",
       cat({head, meta, {"-c:v", "copy", "-c:a", "copy", "-movflags", "+faststart", "OUT"}})},
      {"gif ignores picture filters", R"({"operation":"gif","crop":"1:1","rotation":"90cw","speed":3})",
       cat({head,
            {"-map", "0:v:0"},
            meta,
            {"-vf", "fps=12,scale=720:-2:flags=lanczos,split[s0][s1];[s0]palettegen[p];[s1][p]paletteuse", "-loop", "0",
             "-an", "OUT"}})},
      {"gif numbers", R"({"operation":"gif","gifFps":0,"gifWidth":4294967295,"mapAll":false,"preserveMetadata":false})",
       cat({head,
            {"-vf", "fps=0,scale=4294967295:-2:flags=lanczos,split[s0][s1];[s0]palettegen[p];[s1][p]paletteuse",
             "-loop", "0", "-an", "OUT"}})},
      {"subtitle extract", R"({"operation":"subtitle-extract","container":"srt","subtitleStreamIndex":" 1 "})",
       cat({head, {"-map", "0:s:1", "-vn", "-an", "-c:s", "srt", "OUT"}})},
      {"subtitle extract ass and other", R"({"operation":"subtitle-extract","container":"ass","sampleRate":"44100"})",
       cat({head, {"-map", "0:s:0", "-vn", "-an", "-c:s", "ass", "-ar", "44100", "OUT"}})},
      {"subtitle extract copy", R"({"operation":"subtitle-extract","container":"mks","mapAll":false})",
       cat({head, {"-map", "0:s:0", "-vn", "-an", "-c:s", "copy", "OUT"}})},
      {"video extract", R"({"operation":"video-extract","videoStreamIndex":"","sampleRate":"48000","channels":"2"})",
       cat({head, {"-map", "0:v:0", "-c:v", "copy", "-an", "-sn", "-ar", "48000", "-ac", "2", "OUT"}})},
      {"thumbnail", R"({"operation":"thumbnail"})",
       cat({head, {"-map", "0:v:0"}, meta, {"-frames:v", "1", "-q:v", "2", "OUT"}})},
      {"thumbnail with filters", R"({"operation":"thumbnail","width":"320","mapAll":false})",
       cat({head, meta, {"-vf", "scale=320:-2:flags=lanczos", "-frames:v", "1", "-q:v", "2", "OUT"}})},
      {"frames", R"({"operation":"frames","frameRate":"1"})",
       cat({head, {"-map", "0:v:0"}, meta, {"-vf", "fps=1", "-fps_mode", "passthrough", "-an", "OUT"}})},
      {"audio ogg", R"({"operation":"audio","container":"ogg","audioCodec":"libmp3lame"})",
       cat({head, {"-map", "0:a:0"}, meta, {"-vn", "-c:a", "opus", "-strict", "-2", "-b:a", "192k", "OUT"}})},
      {"audio ogg with processing and copy", R"({"operation":"audio","container":"ogg","volume":"2"})",
       cat({head, {"-map", "0:a:0"}, meta, {"-vn", "-c:a", "aac", "-af", "volume=2", "-b:a", "192k", "OUT"}})},
      {"audio wav keeps pcm_s16le", R"({"operation":"audio","container":"wav","audioCodec":"pcm_s16le"})",
       cat({head, {"-map", "0:a:0"}, meta, {"-vn", "-c:a", "pcm_s16le", "-b:a", "192k", "OUT"}})},
      {"audio wav from copy", R"({"operation":"audio","container":"wav","audioStreamIndex":"2"})",
       cat({head, {"-map", "0:a:2"}, meta, {"-vn", "-c:a", "pcm_s24le", "-b:a", "192k", "OUT"}})},
      {"audio aiff other codec", R"({"operation":"audio","container":"aiff","audioCodec":"PCM_S16LE"})",
       cat({head, {"-map", "0:a:0"}, meta, {"-vn", "-c:a", "pcm_s24le", "-b:a", "192k", "OUT"}})},
      {"audio m4a and flac", R"({"operation":"audio","container":"m4a","audioCodec":"copy","audioBitrate":" "})",
       cat({head, {"-map", "0:a:0"}, meta, {"-vn", "-c:a", "aac", "OUT"}})},
      {"audio flac", R"({"operation":"audio","container":"flac","audioCodec":"copy"})",
       cat({head, {"-map", "0:a:0"}, meta, {"-vn", "-c:a", "flac", "-b:a", "192k", "OUT"}})},
      {"audio copy into mp3", R"({"operation":"audio","container":"mp3"})",
       cat({head, {"-map", "0:a:0"}, meta, {"-vn", "-c:a", "copy", "OUT"}})},
      {"audio empty codec", R"({"operation":"audio","container":"mka","audioCodec":""})",
       cat({head, {"-map", "0:a:0"}, meta, {"-vn", "-c:a", "", "-b:a", "192k", "OUT"}})},
      {"transcode volume with copy", R"({"volume":"1.5","container":"mkv"})",
       cat({head, {"-map", "0"}, meta, {"-c:v", "copy", "-c:a", "aac", "-af", "volume=1.5", "-b:a", "192k", "OUT"}})},
      {"only height, empty scaler", R"({"height":"720","scalingAlgorithm":"","container":"mkv","videoCodec":"mpeg4"})",
       cat({head, {"-map", "0"}, meta, {"-c:v", "mpeg4", "-c:a", "copy", "-vf", "scale=-2:720:flags=", "OUT"}})},
      {"rotation 180 with a flip", R"({"rotation":"180","flipHorizontal":true,"container":"mkv","videoCodec":"mpeg4"})",
       cat({head, {"-map", "0"}, meta, {"-c:v", "mpeg4", "-c:a", "copy", "-vf", "hflip,vflip,hflip", "OUT"}})},
      {"rotation must match exactly", R"({"rotation":" 180","container":"mkv"})",
       cat({head, {"-map", "0"}, meta, {"-c:v", "copy", "-c:a", "copy", "OUT"}})},
      {"all video filters in order",
       R"({"deinterlace":true,"crop":"a","width":"2","frameRate":"3","rotation":"90ccw","flipVertical":true,)"
       R"("aspectRatio":"4:3","speed":0.5,"loudnessNormalization":true,"container":"mkv","videoCodec":"libx265",)"
       R"("videoBitrate":"2M","videoProfile":"main","pixelFormat":"yuv420p","overwrite":true,"startTime":" 5 ","duration":"10"})",
       {"-hide_banner",
        "-nostats",
        "-loglevel",
        "warning",
        "-y",
        "-ss",
        "5",
        "-i",
        "IN",
        "-t",
        "10",
        "-map",
        "0",
        "-map_metadata",
        "0",
        "-map_chapters",
        "0",
        "-c:v",
        "libx265",
        "-c:a",
        "aac",
        "-vf",
        "yadif,crop=a,scale=2:-2:flags=lanczos,fps=3,transpose=cclock,vflip,setdar=4:3,setpts=2.000000*PTS",
        "-af",
        "atempo=0.500,loudnorm=I=-16:LRA=11:TP=-1.5",
        "-b:v",
        "2M",
        "-crf",
        "20",
        "-preset",
        "medium",
        "-profile:v",
        "main",
        "-pix_fmt",
        "yuv420p",
        "-b:a",
        "192k",
        "OUT"}},
      {"blank times are not set", R"({"startTime":"  ","duration":"\t","container":"mkv","preserveMetadata":false})",
       cat({head, {"-map", "0", "-c:v", "copy", "-c:a", "copy", "OUT"}})},
      {"videotoolbox and opus",
       R"({"videoCodec":"h264_videotoolbox","audioCodec":"opus","width":"9","container":"mkv"})",
       cat({head,
            {"-map", "0"},
            meta,
            {"-c:v", "h264_videotoolbox", "-c:a", "opus", "-strict", "-2", "-vf", "scale=9:-2:flags=lanczos",
             "-allow_sw", "1", "-b:a", "192k", "OUT"}})},
      {"prores and svtav1 options",
       R"({"videoCodec":"prores_ks","container":"mov","mapAll":false,"videoBitrate":"1M"})",
       cat({head,
            meta,
            {"-c:v", "prores_ks", "-c:a", "copy", "-profile:v", "2", "-b:v", "1M", "-movflags", "+faststart", "OUT"}})},
      {"libvpx-vp9 has crf only", R"({"videoCodec":"libvpx-vp9","container":"webm","crf":" 31 ","preset":"slow"})",
       cat({head, {"-map", "0"}, meta, {"-c:v", "libvpx-vp9", "-c:a", "copy", "-crf", "31", "OUT"}})},
      {"copy writes no encoder options", R"({"container":"mkv","videoBitrate":"1M","pixelFormat":"yuv420p"})",
       cat({head, {"-map", "0"}, meta, {"-c:v", "copy", "-c:a", "copy", "OUT"}})},
      {"fast start off", R"({"fastStart":false,"container":"mp4"})",
       cat({head, {"-map", "0"}, meta, {"-c:v", "copy", "-c:a", "copy", "-c:s", "mov_text", "OUT"}})},
      {"speed 1.5 rounding", R"({"speed":1.5,"container":"mkv","mapAll":false,"preserveMetadata":false})",
       cat({head,
            {"-c:v", "libx264", "-c:a", "aac", "-vf", "setpts=0.666667*PTS", "-af", "atempo=1.500", "-crf", "20",
             "-preset", "medium", "-b:a", "192k", "OUT"}})},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ffmpeg_args("IN", "OUT", intent(c.form), c.encoder), c.expected) << c.name;
  }
}

TEST(FfmpegArgs, ThumbnailWithPercentWritesOneFile) {
  const Args plain = ffmpeg_args("IN", "/o/a.tsy.jpg", intent(R"({"operation":"thumbnail"})"), std::nullopt);
  EXPECT_EQ(std::count(plain.begin(), plain.end(), "-update"), 0);
  const Args pct = ffmpeg_args("IN", "/o/50%.tsy.jpg", intent(R"({"operation":"thumbnail"})"), std::nullopt);
  EXPECT_EQ(Args(pct.end() - 5, pct.end()), (Args{"-q:v", "2", "-update", "1", "/o/50%.tsy.jpg"}));
}

TEST(FfmpegArgs, NumbersIgnoreTheCLocale) {
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  std::string saved = old ? old : "C";
  bool switched = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") || std::setlocale(LC_NUMERIC, "fr_FR.UTF-8");
  EXPECT_EQ(fixed_decimal(1.0 / 1.5, 6), "0.666667");
  EXPECT_EQ(fixed_decimal(1.5, 3), "1.500");
  EXPECT_EQ(fixed_decimal(0.0625, 3), "0.062");  // an exact tie goes to the even digit
  EXPECT_EQ(fixed_decimal(0.0375, 3), "0.037");  // not a tie in binary: nearest
  EXPECT_EQ(fixed_decimal(100.0, 3), "100.000");
  EXPECT_EQ(fixed_decimal(1e-9, 6), "0.000000");
  std::setlocale(LC_NUMERIC, saved.c_str());
  if (!switched) GTEST_LOG_(INFO) << "no comma-decimal locale installed; checked in the C locale only";
}

}  // namespace
}  // namespace tessary::media
