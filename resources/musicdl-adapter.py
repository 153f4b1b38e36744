# -*- coding: utf-8 -*-
"""Tessary's bridge to musicdl, run with musicdl's own Python interpreter.

    musicdl-adapter.py search <request.json> <results file>
    musicdl-adapter.py download <results file> <indices as JSON, e.g. [0,3]> [downsample]
    musicdl-adapter.py playlist <playlist-request.json>

search    prints one line on standard output, {"results": [...]}, after writing the results
          file. Everything musicdl prints goes to standard error.
download  downloads the chosen hits of a results file, printing "musicdl-progress: k/n" after
          each one; fails when any chosen track produced no file.
playlist  downloads every song of a playlist the same way.

The results file is plain JSON (it never runs code when read), written atomically, mode 0600.
Exit codes: 0 success, 1 failure, 2 wrong arguments.
"""

import base64
import copy
import http.cookiejar
import io
import json
import math
import os
import shutil
import subprocess
import sys
import tempfile
import traceback

RESULTS_FORMAT = "tessary-musicdl-results"
RESULTS_VERSION = 1
LOSSLESS_EXTENSIONS = {"flac", "wav", "alac", "ape", "wv", "tta", "dsf", "dff", "aiff", "aif"}
MAX_U64 = 2**64 - 1


class AdapterError(Exception):
    """A failure reported as one line on standard error and exit code 1."""


# --- output -------------------------------------------------------------------------------------


def take_standard_output():
    """Keeps the real standard output for this script's own lines and points file descriptor 1
    at standard error, so that nothing musicdl (or a process it starts) prints reaches it."""
    try:
        sys.stdout.flush()
    except Exception:
        pass
    own = os.dup(1)
    os.dup2(2, 1)
    for stream in (sys.stdout, sys.stderr):
        try:
            stream.reconfigure(encoding="utf-8", errors="replace", line_buffering=True)
        except Exception:
            pass
    return io.TextIOWrapper(io.FileIO(own, "w", closefd=True), encoding="utf-8", errors="replace",
                            newline="\n", line_buffering=True)


def log(text):
    sys.stderr.write("musicdl-adapter: %s\n" % text)
    sys.stderr.flush()


# --- values -------------------------------------------------------------------------------------


def field(info, key, default=None):
    if info is None:
        return default
    if isinstance(info, dict):
        return info.get(key, default)
    getter = getattr(info, "get", None)
    if callable(getter):
        try:
            return getter(key, default)
        except Exception:
            pass
    return getattr(info, key, default)


def text(value):
    """A display text, never None."""
    if value is None:
        return ""
    if isinstance(value, bytes):
        value = value.decode("utf-8", "replace")
    elif isinstance(value, (list, tuple)):
        value = ", ".join(text(v) for v in value if v is not None)
    elif not isinstance(value, str):
        value = str(value)
    # Lone surrogates cannot be written as UTF-8.
    return value.encode("utf-8", "replace").decode("utf-8")


def optional_text(value):
    value = text(value)
    return value if value else None


def unsigned(value):
    if isinstance(value, bool) or value is None:
        return None
    if isinstance(value, float):
        if not math.isfinite(value) or value != int(value):
            return None
        value = int(value)
    elif isinstance(value, str):
        value = value.strip()
        if not value.isdigit():
            return None
        value = int(value)
    if isinstance(value, int) and 0 <= value <= MAX_U64:
        return value
    return None


def number(value):
    if isinstance(value, bool) or value is None:
        return None
    if isinstance(value, str):
        try:
            value = float(value.strip())
        except ValueError:
            return None
    if isinstance(value, (int, float)):
        value = float(value)
        if math.isfinite(value) and value >= 0:
            return value
    return None


def extension(info):
    return text(field(info, "ext")).strip().lstrip(".")


def flatten(infos):
    """Song infos with their episodes (radio programmes) in place of the programme itself."""
    out = []
    for info in infos or []:
        episodes = field(info, "episodes")
        if episodes:
            out.extend(flatten(episodes))
        else:
            out.append(info)
    return out


def search_hit(index, info):
    ext = extension(info)
    sample_rate = field(info, "samplerate")
    if sample_rate is None:
        sample_rate = field(info, "sample_rate")
    return {
        "index": index,
        "songName": text(field(info, "song_name")),
        "singers": text(field(info, "singers")),
        "album": text(field(info, "album")),
        "extension": ext,
        "fileSize": text(field(info, "file_size")),
        "fileSizeBytes": number(field(info, "file_size_bytes")),
        "duration": text(field(info, "duration")),
        "bitrate": unsigned(field(info, "bitrate")),
        "codec": text(field(info, "codec")),
        "sampleRate": unsigned(sample_rate),
        "channels": unsigned(field(info, "channels")),
        "source": text(field(info, "source")),
        "rootSource": text(field(info, "root_source")),
        "coverUrl": optional_text(field(info, "cover_url")),
        "lossless": ext.lower() in LOSSLESS_EXTENSIONS,
    }


# --- the results file ---------------------------------------------------------------------------


def encode(value):
    """Plain JSON for any value musicdl keeps in a song info."""
    if value is None or isinstance(value, (bool, int, str)):
        return value
    if isinstance(value, float):
        return value if math.isfinite(value) else None
    if isinstance(value, (bytes, bytearray)):
        return {"$bytes": base64.b64encode(bytes(value)).decode("ascii")}
    if isinstance(value, dict):
        return {"$map": [[encode(k), encode(v)] for k, v in value.items()]}
    if isinstance(value, (list, tuple, set, frozenset)):
        return [encode(v) for v in value]
    todict = getattr(value, "todict", None)
    if callable(todict):
        return {"$song": encode(todict())}
    return text(value)


def decode(value, song_class):
    if isinstance(value, list):
        return [decode(v, song_class) for v in value]
    if isinstance(value, dict):
        if "$bytes" in value:
            return base64.b64decode(value["$bytes"])
        if "$map" in value:
            out = {}
            for pair in value["$map"]:
                key = decode(pair[0], song_class)
                if isinstance(key, list):
                    key = tuple(key)
                out[key] = decode(pair[1], song_class)
            return out
        if "$song" in value:
            data = decode(value["$song"], song_class)
            fromdict = getattr(song_class, "fromdict", None)
            return fromdict(data) if callable(fromdict) else data
        return {k: decode(v, song_class) for k, v in value.items()}
    return value


def write_atomically(path, data):
    folder = os.path.dirname(os.path.abspath(path))
    fd, tmp = tempfile.mkstemp(dir=folder, prefix=".results-", suffix=".tmp")
    try:
        with os.fdopen(fd, "wb") as f:
            f.write(data)
            f.flush()
            os.fsync(f.fileno())
        os.chmod(tmp, 0o600)
        os.replace(tmp, path)
    except BaseException:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        raise
    if hasattr(os, "O_DIRECTORY"):
        try:
            dir_fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
            try:
                os.fsync(dir_fd)
            finally:
                os.close(dir_fd)
        except OSError:
            pass


def read_results(path):
    try:
        with open(path, "rb") as f:
            data = json.loads(f.read().decode("utf-8"))
    except (OSError, ValueError) as e:
        raise AdapterError("cannot read the search results: %s" % e)
    if not isinstance(data, dict) or data.get("format") != RESULTS_FORMAT or not isinstance(data.get("songs"), list):
        raise AdapterError("the search results file is not in the expected format")
    return data


# --- musicdl ------------------------------------------------------------------------------------


def import_musicdl():
    try:
        from musicdl import musicdl as module
    except Exception as e:
        raise AdapterError("musicdl cannot be imported: %s: %s" % (type(e).__name__, e))
    song_class = None
    for name in ("musicdl.modules.utils.data", "musicdl.modules.utils", "musicdl.modules"):
        try:
            song_class = getattr(__import__(name, fromlist=["SongInfo"]), "SongInfo")
            break
        except Exception:
            continue
    return module, song_class


def read_json_file(path):
    try:
        with open(path, "rb") as f:
            value = json.loads(f.read().decode("utf-8"))
    except (OSError, ValueError) as e:
        raise AdapterError("cannot read %s: %s" % (path, e))
    if not isinstance(value, dict):
        raise AdapterError("%s does not hold a JSON object" % path)
    return value


def as_object(value):
    return copy.deepcopy(value) if isinstance(value, dict) else {}


def load_cookies(path):
    """name -> value of a browser cookie export (Netscape format, or JSON)."""
    jar = http.cookiejar.MozillaCookieJar()
    try:
        jar.load(path, ignore_discard=True, ignore_expires=True)
        return {c.name: c.value for c in jar if c.value is not None}
    except Exception:
        pass
    try:
        with open(path, "rb") as f:
            data = json.loads(f.read().decode("utf-8-sig"))
    except Exception as e:
        log("cookie file ignored: %s" % e)
        return {}
    if isinstance(data, dict):
        return {str(k): str(v) for k, v in data.items() if v is not None}
    if isinstance(data, list):
        return {str(c["name"]): str(c["value"]) for c in data
                if isinstance(c, dict) and "name" in c and c.get("value") is not None}
    log("cookie file ignored: unrecognised format")
    return {}


def client_settings(request):
    """What a MusicClient is built from, taken from a search or playlist request."""
    sources = [s for s in request.get("musicSources") or [] if isinstance(s, str) and s]
    init_cfg = as_object(request.get("initMusicClientsCfg"))
    size = unsigned(request.get("searchSizePerSource"))
    work_dir = request.get("outputDirectory")
    cookies_file = request.get("cookiesFile")
    cookies = load_cookies(cookies_file) if isinstance(cookies_file, str) and cookies_file.strip() else {}
    for source in sources:
        cfg = init_cfg.get(source)
        if not isinstance(cfg, dict):
            cfg = init_cfg[source] = {}
        if size:
            cfg["search_size_per_source"] = size
        if isinstance(work_dir, str) and work_dir:
            cfg["work_dir"] = work_dir
        if cookies:
            for key in ("default_search_cookies", "default_download_cookies"):
                if not cfg.get(key):
                    cfg[key] = dict(cookies)
    return {
        "musicSources": sources,
        "initMusicClientsCfg": init_cfg,
        "requestsOverrides": as_object(request.get("requestsOverrides")),
        "clientsThreadings": as_object(request.get("clientsThreadings")),
        "searchRules": as_object(request.get("searchRules")),
    }


def make_client(module, settings):
    return module.MusicClient(
        music_sources=list(settings["musicSources"]),
        init_music_clients_cfg=copy.deepcopy(settings["initMusicClientsCfg"]),
        clients_threadings=copy.deepcopy(settings["clientsThreadings"]),
        requests_overrides=copy.deepcopy(settings["requestsOverrides"]),
        search_rules=copy.deepcopy(settings["searchRules"]),
    )


# --- downloads ----------------------------------------------------------------------------------


def saved_file(info):
    """The file a downloaded song info names, when it exists and is not empty."""
    path = None
    for key in ("_save_path", "save_path"):
        try:
            path = field(info, key)
        except Exception:
            path = None
        if path:
            break
    if not isinstance(path, str) or not path:
        return None
    try:
        return path if os.path.isfile(path) and os.path.getsize(path) > 0 else None
    except OSError:
        return None


def probe_audio(ffprobe, path):
    try:
        out = subprocess.run([ffprobe, "-v", "error", "-select_streams", "a:0", "-show_entries",
                              "stream=sample_rate,bits_per_raw_sample,bits_per_sample", "-of", "json", path],
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                             timeout=60, check=False).stdout
        stream = (json.loads(out.decode("utf-8", "replace")).get("streams") or [{}])[0]
    except Exception:
        return None, None
    bits = unsigned(stream.get("bits_per_raw_sample")) or unsigned(stream.get("bits_per_sample"))
    return unsigned(stream.get("sample_rate")), bits


def downsample(path):
    """Brings a FLAC or WAV file above 48 kHz or 16 bits down to at most 48 kHz, 16 bits."""
    ext = os.path.splitext(path)[1].lower().lstrip(".")
    if ext not in ("flac", "wav"):
        return
    ffmpeg, ffprobe = shutil.which("ffmpeg"), shutil.which("ffprobe")
    if not ffmpeg or not ffprobe:
        log("downsample skipped (FFmpeg not found): %s" % os.path.basename(path))
        return
    rate, bits = probe_audio(ffprobe, path)
    if rate is None or (rate <= 48000 and (bits or 16) <= 16):
        return
    tmp = path + ".downsample." + ext
    codec = ["-c:a", "flac"] if ext == "flac" else ["-c:a", "pcm_s16le"]
    cmd = [ffmpeg, "-nostdin", "-y", "-v", "error", "-i", path, "-map", "0", "-map_metadata", "0", "-c", "copy",
           *codec, "-sample_fmt", "s16", "-ar", str(min(rate, 48000)), tmp]
    done = subprocess.run(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                          check=False)
    if done.returncode == 0 and os.path.isfile(tmp) and os.path.getsize(tmp) > 0:
        os.replace(tmp, path)
        log("downsampled: %s" % os.path.basename(path))
    else:
        try:
            os.unlink(tmp)
        except OSError:
            pass
        log("downsample failed, original kept: %s" % os.path.basename(path))


def download_all(client, infos, out, want_downsample):
    """Downloads one song after another; the names of the songs that produced no file."""
    total = len(infos)
    missing = []
    out.write("musicdl-progress: 0/%d\n" % total)
    for done, info in enumerate(infos, start=1):
        name = text(field(info, "song_name")) or "?"
        path = None
        try:
            returned = client.download(song_infos=[info])
            candidates = list(returned) if returned else []
            if returned is None:
                candidates = [info]
            for item in candidates:
                path = saved_file(item)
                if path:
                    break
        except Exception as e:
            log("download of %s failed: %s: %s" % (name, type(e).__name__, e))
        if path:
            log("saved: %s" % path)
            if want_downsample:
                try:
                    downsample(path)
                except Exception as e:
                    log("downsample failed, original kept: %s" % e)
        else:
            missing.append(name)
        out.write("musicdl-progress: %d/%d\n" % (done, total))
    return missing


def finish_downloads(missing, total):
    if missing:
        raise AdapterError("%d of %d tracks produced no file: %s" % (len(missing), total, ", ".join(missing)))


# --- runs ---------------------------------------------------------------------------------------


def run_search(args, out):
    if len(args) != 2:
        raise UsageError("search <request.json> <results file>")
    request = read_json_file(args[0])
    keyword = request.get("keyword")
    if not isinstance(keyword, str) or not keyword.strip():
        raise AdapterError("the search request has no keyword")
    settings = client_settings(request)
    module, _ = import_musicdl()
    client = make_client(module, settings)
    found = client.search(keyword=keyword.strip()) or {}

    ordered = [s for s in settings["musicSources"] if s in found]
    ordered += [s for s in found if s not in ordered]
    songs, hits = [], []
    for source in ordered:
        for info in flatten(found.get(source)):
            hits.append(search_hit(len(songs), info))
            songs.append(info)

    document = {"format": RESULTS_FORMAT, "version": RESULTS_VERSION, "client": settings,
                "songs": [encode(s) for s in songs]}
    write_atomically(args[1], json.dumps(document, ensure_ascii=False, allow_nan=False).encode("utf-8", "replace"))
    out.write(json.dumps({"results": hits}, ensure_ascii=False, allow_nan=False, separators=(",", ":")) + "\n")
    out.flush()


def run_download(args, out):
    if len(args) not in (2, 3) or (len(args) == 3 and args[2] != "downsample"):
        raise UsageError("download <results file> <indices> [downsample]")
    try:
        indices = json.loads(args[1])
    except ValueError:
        indices = None
    if not isinstance(indices, list) or not indices or any(unsigned(i) is None or isinstance(i, float) for i in indices):
        raise AdapterError("the chosen indices are not a list of track numbers: %s" % args[1])
    data = read_results(args[0])
    module, song_class = import_musicdl()
    songs = data["songs"]
    chosen, seen = [], set()
    for i in indices:
        if i in seen:
            continue
        seen.add(i)
        if i >= len(songs):
            raise AdapterError("track %d is not in the search results (%d tracks)" % (i, len(songs)))
        chosen.append(decode(songs[i], song_class))
    settings = data.get("client") if isinstance(data.get("client"), dict) else {}
    settings = {k: settings.get(k) for k in ("musicSources", "initMusicClientsCfg", "requestsOverrides",
                                             "clientsThreadings", "searchRules")}
    settings["musicSources"] = list(settings["musicSources"] or [])
    for key in ("initMusicClientsCfg", "requestsOverrides", "clientsThreadings", "searchRules"):
        settings[key] = as_object(settings[key])
    for info in chosen:
        source = text(field(info, "source"))
        if source and source not in settings["musicSources"]:
            settings["musicSources"].append(source)
    client = make_client(module, settings)
    finish_downloads(download_all(client, chosen, out, len(args) == 3), len(chosen))


def run_playlist(args, out):
    if len(args) != 1:
        raise UsageError("playlist <playlist-request.json>")
    request = read_json_file(args[0])
    url = request.get("playlistUrl")
    if not isinstance(url, str) or not url.strip():
        raise AdapterError("the playlist request has no playlist URL")
    settings = client_settings(request)
    module, _ = import_musicdl()
    client = make_client(module, settings)
    clients = getattr(client, "music_clients", {}) or {}
    songs = []
    for source in settings["musicSources"]:
        parser = getattr(clients.get(source), "parseplaylist", None)
        if not callable(parser):
            continue
        try:
            songs = flatten(parser(playlist_url=url.strip(),
                                   request_overrides=copy.deepcopy(settings["requestsOverrides"].get(source) or {})))
        except Exception as e:
            log("%s cannot read the playlist: %s: %s" % (source, type(e).__name__, e))
            songs = []
        if songs:
            log("%s found %d songs in the playlist" % (source, len(songs)))
            break
    if not songs:
        raise AdapterError("none of the chosen sources found songs in this playlist")
    finish_downloads(download_all(client, songs, out, bool(request.get("downsample"))), len(songs))


class UsageError(Exception):
    pass


RUNS = {"search": run_search, "download": run_download, "playlist": run_playlist}


def main(argv):
    out = take_standard_output()
    if len(argv) < 2 or argv[1] not in RUNS:
        log("usage: musicdl-adapter.py search|download|playlist ...")
        return 2
    try:
        RUNS[argv[1]](argv[2:], out)
    except UsageError as e:
        log("usage: musicdl-adapter.py %s" % e)
        return 2
    except AdapterError as e:
        log("error: %s" % e)
        return 1
    except Exception as e:
        traceback.print_exc(file=sys.stderr)
        log("error: %s: %s" % (type(e).__name__, e))
        return 1
    finally:
        try:
            out.flush()
        except Exception:
            pass
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
