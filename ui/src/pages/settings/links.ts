// Addresses behind the about page's links.
import { MAKER_WEBSITE } from "@/lib/links";

export const aboutLinks = {
  website: MAKER_WEBSITE,
  github: "https://github.com/corvel-studio/tessary",
  developers: "https://github.com/corvel-studio/tessary/graphs/contributors",
  aboutStudio: `${MAKER_WEBSITE}studio`,
  nerifold: "https://nerifold.com/",
} as const;

export const STUDIO_NAME = "Corvel Studio";

/** The credited tools, in display order, each with its note key and project page. */
export const credits: readonly { name: string; noteKey: string; url: string }[] = [
  { name: "FFmpeg", noteKey: "settings.about.credit.ffmpeg", url: "https://ffmpeg.org/" },
  { name: "yt-dlp", noteKey: "settings.about.credit.ytDlp", url: "https://github.com/yt-dlp/yt-dlp" },
  { name: "BBDown", noteKey: "settings.about.credit.bbdown", url: "https://github.com/nilaoda/BBDown" },
  { name: "Aria2", noteKey: "settings.about.credit.aria2", url: "https://aria2.github.io/" },
  { name: "Musicdl", noteKey: "settings.about.credit.musicdl", url: "https://pypi.org/project/musicdl/2.6.1/" },
  { name: "Deno", noteKey: "settings.about.credit.deno", url: "https://deno.com/" },
  { name: "MediaInfo", noteKey: "settings.about.credit.mediainfo", url: "https://mediaarea.net/en/MediaInfo" },
];
