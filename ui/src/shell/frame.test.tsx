import { describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { mediaPageForTask, routeForTask, workspaceIdOf } from "@/lib/navigation";
import { badgeText, entryName } from "./Sidebar";
import {
  COLOR_SCHEME_KEY,
  LEGACY_COLOR_SCHEME_KEY,
  readStoredColorScheme,
  resetColorSchemeForTests,
  resolveColorScheme,
  setColorScheme,
  useColorScheme,
} from "@/lib/theme";
import { platformOf } from "@/lib/platform";
import { NumberField, committedNumber } from "@/components/NumberField";
import { SegmentedChoice, focusIndex, stepIndex } from "@/components/SegmentedChoice";
import { clampPercent } from "@/components/ProgressBar";
import type { TaskRecord } from "@/lib/types";

const mediaTask = (data: Record<string, unknown> | null): TaskRecord =>
  ({
    feature: "media",
    intent: data === null ? { type: "manual", data: { argv: ["-i", "x"] } } : { type: "form", data },
  }) as TaskRecord;

describe("navigation", () => {
  it.each([
    [null, "transcode"],
    [{ prCompatible: true, operation: "gif" }, "pr-compatible"],
    [{ operation: "remux" }, "remux"],
    [{ operation: "transcode" }, "transcode"],
    [{ operation: "video-extract" }, "extract"],
    [{ operation: "audio" }, "extract"],
    [{ operation: "subtitle-extract" }, "extract"],
    [{ operation: "thumbnail" }, "image-export"],
    [{ operation: "frames" }, "image-export"],
    [{ operation: "gif" }, "gif"],
    [{ operation: "nonsense" }, "transcode"],
    [{}, "transcode"],
  ])("opens a media task with form %o on %s", (data, page) => {
    expect(mediaPageForTask(mediaTask(data))).toBe(page);
  });

  it("routes tasks to their section and knows the workspace ids", () => {
    expect(routeForTask({ feature: "aria2" } as TaskRecord)).toEqual({ section: "aria2" });
    expect(routeForTask(mediaTask({ operation: "frames" }))).toEqual({ section: "media", page: "image-export" });
    expect(workspaceIdOf({ section: "media", page: "gif" })).toBe("media");
    expect(workspaceIdOf({ section: "tasks" })).toBeNull();
    expect(workspaceIdOf({ section: "settings", page: "about" })).toBeNull();
  });

  it("shows 99+ above 99 and names an entry with its badge", () => {
    expect(badgeText(99)).toBe("99");
    expect(badgeText(150)).toBe("99+");
    expect(entryName("Tasks", { count: 2, label: "2 active tasks" })).toBe("Tasks · 2 active tasks");
    expect(entryName("Tasks", { count: 0, label: "0 active tasks" })).toBe("Tasks");
    expect(entryName("Tasks", undefined)).toBe("Tasks");
  });

  it.each([
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36", "windows"],
    ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15", "linux"],
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15", "macos"],
    ["Mozilla/5.0 (Linux; Android 14)", "macos"],
  ])("reports %s as %s", (ua, platform) => {
    expect(platformOf(ua)).toBe(platform);
  });
});

describe("colour scheme", () => {
  it("reads the new key, else moves a valid legacy value, else light", () => {
    expect(readStoredColorScheme()).toBe("light");
    localStorage.setItem(LEGACY_COLOR_SCHEME_KEY, "dark");
    expect(readStoredColorScheme()).toBe("dark");
    expect(localStorage.getItem(COLOR_SCHEME_KEY)).toBe("dark");
    localStorage.setItem(COLOR_SCHEME_KEY, "auto");
    expect(readStoredColorScheme()).toBe("auto");
    localStorage.setItem(COLOR_SCHEME_KEY, "purple");
    localStorage.setItem(LEGACY_COLOR_SCHEME_KEY, "nonsense");
    expect(readStoredColorScheme()).toBe("light");
  });

  it("resolves auto by the system preference", () => {
    expect(resolveColorScheme("auto", true)).toBe("dark");
    expect(resolveColorScheme("auto", false)).toBe("light");
    expect(resolveColorScheme("dark", false)).toBe("dark");
  });

  it("stores, applies and announces a new scheme once", () => {
    resetColorSchemeForTests();
    const seen: string[] = [];
    function Probe() {
      const { colorScheme, resolvedColorScheme } = useColorScheme();
      seen.push(`${colorScheme}/${resolvedColorScheme}`);
      return null;
    }
    render(<Probe />);
    act(() => setColorScheme("dark"));
    expect(document.documentElement.classList.contains("dark")).toBe(true);
    expect(localStorage.getItem(COLOR_SCHEME_KEY)).toBe("dark");
    const renders = seen.length;
    localStorage.removeItem(COLOR_SCHEME_KEY);
    act(() => setColorScheme("dark"));
    expect(seen.length).toBe(renders);
    expect(localStorage.getItem(COLOR_SCHEME_KEY)).toBeNull();
    act(() => setColorScheme("light"));
    expect(document.documentElement.classList.contains("dark")).toBe(false);
    expect(seen.at(-1)).toBe("light/light");
  });
});

describe("shared controls", () => {
  it("NumberField gives the clamped number or null on leaving the field", () => {
    expect(committedNumber("0", 1)).toBe(1);
    expect(committedNumber("", 1)).toBeNull();
    expect(committedNumber("abc")).toBeNull();
    expect(committedNumber("20", 1, 16)).toBe(16);
    const changes: (number | null)[] = [];
    function Field() {
      const [value, setValue] = useState<number | null>(5);
      return (
        <NumberField
          aria-label="n"
          value={value}
          min={1}
          onChange={(v) => {
            changes.push(v);
            setValue(v);
          }}
        />
      );
    }
    render(<Field />);
    const input = screen.getByLabelText("n") as HTMLInputElement;
    fireEvent.focus(input);
    fireEvent.change(input, { target: { value: "" } });
    fireEvent.change(input, { target: { value: "0" } });
    expect(changes).toEqual([0]);
    fireEvent.blur(input);
    expect(changes).toEqual([0, 1]);
    expect(input.value).toBe("1");
  });

  it("SegmentedChoice stands in with the first enabled option and wraps with the arrows", () => {
    const options = [
      { value: "a", label: "A", disabled: true },
      { value: "b", label: "B" },
      { value: "c", label: "C" },
    ];
    expect(focusIndex(options, "zzz")).toBe(1);
    expect(focusIndex(options, "a")).toBe(1);
    expect(stepIndex(options, 2, 1)).toBe(1);
    expect(stepIndex(options, 1, -1)).toBe(2);
    const onChange = vi.fn();
    render(<SegmentedChoice aria-label="pick" options={options} value="b" onChange={onChange} />);
    fireEvent.click(screen.getByRole("radio", { name: "B" }));
    expect(onChange).not.toHaveBeenCalled();
    fireEvent.keyDown(screen.getByRole("radiogroup"), { key: "ArrowRight" });
    expect(onChange).toHaveBeenCalledWith("c");
    fireEvent.keyDown(screen.getByRole("radiogroup"), { key: "ArrowLeft" });
    expect(onChange).toHaveBeenLastCalledWith("c");
  });

  it("ProgressBar clamps its value", () => {
    expect(clampPercent(150)).toBe(100);
    expect(clampPercent(-3)).toBe(0);
    expect(clampPercent("12")).toBe(0);
    expect(clampPercent(undefined)).toBe(0);
    expect(clampPercent(42.5)).toBe(42.5);
  });
});
