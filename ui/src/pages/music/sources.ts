import { uiText } from "@/i18n";

export interface MusicSourceGroup {
  textKey: string;
  sources: readonly { className: string; id: string }[];
}

const group = (textKey: string, entries: [string, string][]): MusicSourceGroup => ({
  textKey,
  sources: entries.map(([className, id]) => ({ className, id })),
});

/** The music sources offered, by musicdl client class name and the id of their text key. */
export const musicSourceGroups: readonly MusicSourceGroup[] = [
  group("music.sourceGroup.mainland", [
    ["MiguMusicClient", "migu"],
    ["NeteaseMusicClient", "netease"],
    ["QQMusicClient", "qq"],
    ["KuwoMusicClient", "kuwo"],
    ["QianqianMusicClient", "qianqian"],
    ["KugouMusicClient", "kugou"],
    ["BilibiliMusicClient", "bilibili"],
    ["BodianMusicClient", "bodian"],
    ["FiveSingMusicClient", "fivesing"],
    ["SodaMusicClient", "soda"],
    ["StreetVoiceMusicClient", "streetvoice"],
    ["MOOVMusicClient", "moov"],
  ]),
  group("music.sourceGroup.overseas", [
    ["AppleMusicClient", "apple"],
    ["DeezerMusicClient", "deezer"],
    ["FMAMusicClient", "fma"],
    ["JamendoMusicClient", "jamendo"],
    ["JooxMusicClient", "joox"],
    ["JioSaavnMusicClient", "jiosaavn"],
    ["OpenGameArtMusicClient", "opengameart"],
    ["QobuzMusicClient", "qobuz"],
    ["SoundCloudMusicClient", "soundcloud"],
    ["SpotifyMusicClient", "spotify"],
    ["SunoMusicClient", "suno"],
    ["TIDALMusicClient", "tidal"],
    ["YouTubeMusicClient", "ytmusic"],
  ]),
  group("music.sourceGroup.podcast", [
    ["ITunesMusicClient", "applePodcasts"],
    ["LizhiMusicClient", "lizhi"],
    ["LRTSMusicClient", "lrts"],
    ["QingtingMusicClient", "qingting"],
    ["XimalayaMusicClient", "ximalaya"],
  ]),
  group("music.sourceGroup.aggregator", [
    ["GDStudioMusicClient", "gdstudio"],
    ["JBSouMusicClient", "jbsou"],
    ["MP3JuiceMusicClient", "mp3juice"],
    ["MyFreeMP3MusicClient", "myfreemp3"],
    ["TuneHubMusicClient", "tunehub"],
    ["XiaoBaiMusicClient", "xiaobai"],
  ]),
  group("music.sourceGroup.thirdParty", [
    ["BuguyyMusicClient", "buguyy"],
    ["FangpiMusicClient", "fangpi"],
    ["FiveSongMusicClient", "fivesong"],
    ["FLMP3MusicClient", "flmp3"],
    ["GequbaoMusicClient", "gequbao"],
    ["GequhaiMusicClient", "gequhai"],
    ["HTQYYMusicClient", "htqyy"],
    ["ITingWaMusicClient", "itingwa"],
    ["KKWSMusicClient", "kkws"],
    ["LivePOOMusicClient", "livepoo"],
    ["LiziYYMusicClient", "liziyy"],
    ["MituMusicClient", "mitu"],
    ["MGMP3MusicClient", "mgmp3"],
    ["SgogoMusicClient", "sgogo"],
    ["TwoT58MusicClient", "twot58"],
    ["XiagebaMusicClient", "xiageba"],
    ["YinyuedaoMusicClient", "yinyuedao"],
    ["ZhuolinMusicClient", "zhuolin"],
  ]),
];

export const defaultMusicSources: readonly string[] = [
  "MiguMusicClient",
  "NeteaseMusicClient",
  "QQMusicClient",
  "KuwoMusicClient",
  "QianqianMusicClient",
];

const sourceIds = new Map<string, string>(
  musicSourceGroups.flatMap((g) => g.sources.map((s) => [s.className, s.id] as [string, string])),
);

export function isKnownMusicSource(className: string): boolean {
  return sourceIds.has(className);
}

/** A source's text, or its class name without the trailing "MusicClient" when it is not offered. */
export function musicSourceLabel(className: string): string {
  const id = sourceIds.get(className);
  if (id) return uiText(`music.source.${id}`);
  return className.replace(/MusicClient$/, "");
}
