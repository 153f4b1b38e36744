import { describe, expect, it } from "vitest";
import type { TaskIntent, TaskRecord } from "@/lib/types";
import type { TaskSeed } from "@/lib/workspaceSessionStore";
import {
  buildMusicCli,
  buildPlaylistRequest,
  buildSearchRequest,
  defaultMusicForm,
  initialMusicState,
  loadMusicForm,
  parseJsonObjectField,
  saveMusicForm,
  type MusicForm,
} from "./form";
import { defaultMusicSources, musicSourceGroups, musicSourceLabel } from "./sources";

const form = (over: Partial<MusicForm> = {}): MusicForm => ({ ...defaultMusicForm(), ...over });

function request(over: Partial<MusicForm>) {
  const cli = buildMusicCli(form(over));
  if (!cli.request) throw new Error(cli.error);
  return cli.request;
}

const seed = (intent: TaskIntent, purpose: "rerun" | "reuse" = "reuse"): TaskSeed => ({
  purpose,
  task: { intent } as TaskRecord,
});

describe("music sources", () => {
  it("offers 54 sources in five groups with the five defaults first", () => {
    expect(musicSourceGroups.map((g) => g.sources.length)).toEqual([12, 13, 5, 6, 18]);
    const all = musicSourceGroups.flatMap((g) => g.sources.map((s) => s.className));
    expect(new Set(all).size).toBe(54);
    expect(all.slice(0, 5)).toEqual(defaultMusicSources);
  });

  it("labels known sources by their text and others by their class name", () => {
    expect(musicSourceLabel("QQMusicClient")).toBe("QQ Music");
    expect(musicSourceLabel("ITunesMusicClient")).toBe("Apple Podcasts");
    expect(musicSourceLabel("FooMusicClient")).toBe("Foo");
    expect(musicSourceLabel("Bar")).toBe("Bar");
  });
});

describe("JSON fields", () => {
  it.each([
    ["", {}],
    ["   ", {}],
    ['  {"a": 1} ', { a: 1 }],
  ])("%j parses as %j", (text, value) => {
    expect(parseJsonObjectField(text, "music.json.init")).toEqual({ value });
  });

  it.each([
    ["[]", "Client settings must be a JSON object"],
    ["null", "Client settings must be a JSON object"],
    ["3", "Client settings must be a JSON object"],
    ['"x"', "Client settings must be a JSON object"],
  ])("%j fails with the label", (text, error) => {
    expect(parseJsonObjectField(text, "music.json.init")).toEqual({ error });
  });

  it("passes the parser's own message for text that is not JSON", () => {
    let message = "";
    try {
      JSON.parse("{oops");
    } catch (e) {
      message = (e as Error).message;
    }
    expect(parseJsonObjectField("{oops", "music.json.init")).toEqual({ error: message });
  });

  it.each([
    [{ rawInit: "[]", rawSearchRules: "[]" }, "Client settings must be a JSON object"],
    [{ rawRequests: "null", rawThreadings: "1" }, "Request settings must be a JSON object"],
    [{ rawThreadings: "[1]", rawSearchRules: "[]" }, "Threading settings must be a JSON object"],
    [{ rawSearchRules: "false" }, "Search rules must be a JSON object"],
  ])("reports the first bad field of %o", (over, error) => {
    expect(buildMusicCli(form(over))).toEqual({ error });
  });
});

describe("buildMusicCli", () => {
  it("merges the form into each selected source and passes other entries through", () => {
    const r = request({
      sources: ["QQMusicClient", "KugouMusicClient"],
      searchSize: 7,
      threadCount: 5,
      outputDirectory: "  /music  ",
      proxy: "  http://127.0.0.1:7890 ",
      rawInit:
        '{"QQMusicClient": {"default_search_cookies": {"k": "v"}, "search_size_per_source": 99}, "KugouMusicClient": [1], "Other": {"x": 1}}',
      rawRequests: '{"QQMusicClient": {"timeout": 10}, "Other": {"y": 2}}',
      rawThreadings: '{"QQMusicClient": 9, "Other": 3}',
      rawSearchRules: '{"QQMusicClient": {"quality": "flac"}}',
    });
    const proxies = { http: "http://127.0.0.1:7890", https: "http://127.0.0.1:7890" };
    expect(r.initMusicClientsCfg).toEqual({
      QQMusicClient: { default_search_cookies: { k: "v" }, search_size_per_source: 7, work_dir: "/music" },
      KugouMusicClient: { search_size_per_source: 7, work_dir: "/music" },
      Other: { x: 1 },
    });
    expect(r.requestsOverrides).toEqual({
      QQMusicClient: { timeout: 10, proxies },
      KugouMusicClient: { proxies },
      Other: { y: 2 },
    });
    expect(r.clientsThreadings).toEqual({ QQMusicClient: 5, KugouMusicClient: 5, Other: 3 });
    expect(r.searchRules).toEqual({ QQMusicClient: { quality: "flac" } });
    expect(r.musicSources).toEqual(["QQMusicClient", "KugouMusicClient"]);
  });

  it("adds no proxy or folder when they are blank, and counts 0 as 1", () => {
    const r = request({
      sources: ["QQMusicClient"],
      proxy: "   ",
      outputDirectory: " ",
      searchSize: 0,
      threadCount: 0,
    });
    expect(r.requestsOverrides).toEqual({});
    expect(r.initMusicClientsCfg).toEqual({ QQMusicClient: { search_size_per_source: 1 } });
    expect(r.clientsThreadings).toEqual({ QQMusicClient: 1 });
  });

  it("sends the keyword in search mode and the link in playlist mode", () => {
    const both = { keyword: "jay", playlistUrl: "https://music.163.com/#/playlist?id=1" };
    expect(request({ ...both, mode: "search" })).toMatchObject({ keyword: "jay", playlistUrl: "" });
    expect(request({ ...both, mode: "playlist" })).toMatchObject({ keyword: "", playlistUrl: both.playlistUrl });
  });

  it("builds the search and playlist requests from the same configuration", () => {
    const f = form({ keyword: " jay ", outputDirectory: " /out ", cookiesFile: "  /c.txt ", searchSize: 250 });
    const cli = request(f);
    expect(buildSearchRequest(f, cli)).toEqual({
      keyword: " jay ",
      musicSources: cli.musicSources,
      initMusicClientsCfg: cli.initMusicClientsCfg,
      requestsOverrides: cli.requestsOverrides,
      clientsThreadings: cli.clientsThreadings,
      searchRules: cli.searchRules,
      outputDirectory: " /out ",
      cookiesFile: "/c.txt",
      searchSizePerSource: 250,
    });
    const empty = form({ mode: "playlist", playlistUrl: "u", outputDirectory: "", cookiesFile: "  " });
    const playlist = buildPlaylistRequest(empty, request(empty), true);
    expect(playlist).toMatchObject({ playlistUrl: "u", outputDirectory: null, cookiesFile: null, downsample: true });
    expect(playlist).not.toHaveProperty("keyword");
    expect(buildSearchRequest(form({ searchSize: 0 }), cli).searchSizePerSource).toBe(1);
  });
});

describe("stored form", () => {
  it("stores every field but the job's source, the JSON fields included", () => {
    const edited = {
      rawInit: '{"QQMusicClient": {"cookies": "SESSDATA=secret"}}',
      rawRequests: '{"QQMusicClient": {"headers": {"Authorization": "Bearer t"}}}',
      rawThreadings: '{"QQMusicClient": 2}',
      rawSearchRules: '{"x": 1}',
      proxy: "http://127.0.0.1:1080",
      searchSize: 9,
    };
    saveMusicForm(form({ keyword: "jay", playlistUrl: "https://x", ...edited }));
    const raw = localStorage.getItem("music.form") ?? "";
    expect(raw).not.toMatch(/jay|https:\/\/x/);
    const stored = JSON.parse(raw);
    expect(stored).not.toHaveProperty("keyword");
    expect(stored).not.toHaveProperty("playlistUrl");
    expect(stored).toMatchObject(edited);
    expect(loadMusicForm()).toEqual(form(edited));
  });

  it.each([
    [{}, defaultMusicSources],
    [{ "music.selectedSources": '["QQMusicClient", "NopeMusicClient", 3]' }, ["QQMusicClient"]],
    [{ "music.selectedSources": "not json" }, defaultMusicSources],
    [{ "music.selectedSources": '{"a": 1}' }, defaultMusicSources],
    [{ "music.form": '{"searchSize": 3}', "music.selectedSources": '["QQMusicClient"]' }, defaultMusicSources],
    [{ "music.form": "broken", "music.selectedSources": '["QQMusicClient"]' }, defaultMusicSources],
    [{ "music.form": '{"sources": ["KugouMusicClient"]}' }, ["KugouMusicClient"]],
  ])("storage %o gives the sources %o", (entries, sources) => {
    for (const [k, v] of Object.entries(entries)) localStorage.setItem(k, v);
    expect(loadMusicForm().sources).toEqual(sources);
  });

  it("drops the old cookies field and puts back defaults for values of the wrong type", () => {
    localStorage.setItem(
      "music.form",
      JSON.stringify({ cookies: "SESSDATA=x", sources: "QQMusicClient", proxy: 5, mode: "x", searchSize: "9" }),
    );
    const loaded = loadMusicForm();
    expect(loaded).not.toHaveProperty("cookies");
    expect(loaded).toEqual(defaultMusicForm());
  });
});

describe("initialMusicState", () => {
  it("reuses a stored playlist task without a mode, with the masked fields as empty objects", () => {
    localStorage.setItem("music.autoDenoise", "0");
    const state = initialMusicState(
      seed({
        type: "form",
        data: {
          musicdl: "playlist",
          playlistUrl: "https://music.163.com/#/playlist?id=1",
          form: {
            playlistUrl: "https://music.163.com/#/playlist?id=1",
            sources: ["QQMusicClient"],
            cookies: "",
            rawInit: "",
            rawRequests: "",
            searchSize: 8,
          },
          denoise: true,
        },
      }),
    );
    expect(state.denoise).toBe(true);
    expect(state.form).toMatchObject({
      mode: "playlist",
      playlistUrl: "",
      keyword: "",
      sources: ["QQMusicClient"],
      searchSize: 8,
    });
    expect(state.form).not.toHaveProperty("cookies");
    const cli = buildMusicCli(state.form);
    expect(cli.request?.initMusicClientsCfg).toEqual({ QQMusicClient: { search_size_per_source: 8 } });
    expect(cli.request?.requestsOverrides).toEqual({});
  });

  it.each([
    [{ musicdl: "download", form: { mode: "playlist", keyword: "k" } }, "playlist"],
    [{ musicdl: "download", form: { keyword: "k" } }, "search"],
    [{ musicdl: "playlist", form: { mode: "search" } }, "search"],
  ])("takes the mode from %o", (data, mode) => {
    const state = initialMusicState(seed({ type: "form", data }));
    expect(state.form.mode).toBe(mode);
    expect(state.form.keyword).toBe("");
  });

  it("uses the stored switch without a boolean in the task, and defaults for other intents", () => {
    localStorage.setItem("music.autoDenoise", "1");
    localStorage.setItem("music.form", '{"searchSize": 42}');
    expect(initialMusicState(seed({ type: "form", data: { form: {}, denoise: "yes" } })).denoise).toBe(true);
    const manual = initialMusicState(seed({ type: "manual", data: { argv: ["-k", "x"] } }));
    expect(manual).toEqual({ form: defaultMusicForm(), denoise: true });
    expect(initialMusicState(null).form.searchSize).toBe(42);
  });
});
