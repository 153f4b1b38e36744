import { invoke } from "@/lib/shell";
import type { JobIdResponse, TaskIdResponse } from "@/lib/types";

export type JsonObject = Record<string, unknown>;

export interface MusicdlPreviewRequest {
  keyword: string;
  playlistUrl: string;
  musicSources: string[];
  initMusicClientsCfg: JsonObject;
  requestsOverrides: JsonObject;
  clientsThreadings: JsonObject;
  searchRules: JsonObject;
}

export interface MusicdlSearchRequest extends Omit<MusicdlPreviewRequest, "playlistUrl"> {
  outputDirectory: string | null;
  cookiesFile: string | null;
  searchSizePerSource: number;
}

export interface MusicdlPlaylistRequest extends Omit<MusicdlPreviewRequest, "keyword"> {
  outputDirectory: string | null;
  cookiesFile: string | null;
  downsample: boolean;
}

export const musicdlPreview = (request: MusicdlPreviewRequest) => invoke<string>("musicdl_preview", { request });
export const musicdlSearch = (request: MusicdlSearchRequest) => invoke<JobIdResponse>("musicdl_search", { request });
export const musicdlSearchCancel = (jobId: string) => invoke("musicdl_search_cancel", { jobId }).then(() => undefined);
export const musicdlSessionRelease = (sessionId: string) =>
  invoke("musicdl_session_release", { sessionId }).then(() => undefined);
export const musicdlDownload = (sessionId: string, indices: number[], downsample: boolean, form: JsonObject) =>
  invoke<TaskIdResponse>("musicdl_download", { sessionId, indices, downsample, form });
export const musicdlPlaylist = (request: MusicdlPlaylistRequest, form: JsonObject) =>
  invoke<TaskIdResponse>("musicdl_playlist", { request, form });
