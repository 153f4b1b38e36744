import { describe, expect, it } from "vitest";
import { toastSpace } from "./AppToaster";
import { firstShowingThisRun } from "@/lib/storage";

describe("the room the notifications keep at the bottom of the work area", () => {
  it.each([
    [[], 800, 0],
    [[700], 800, 108],
    [[650.2, 700, 690], 800, 158],
    [[900], 800, 0], // still sliding in below the window
  ])("for notifications at the tops %j in a window %d high is %d", (tops, height, space) => {
    expect(toastSpace(tops, height)).toBe(space);
  });
});

describe("a notice once a run", () => {
  it("is shown again only when what it says changed", () => {
    sessionStorage.clear();
    expect(firstShowingThisRun("k", "bbdown,ffmpeg")).toBe(true);
    expect(firstShowingThisRun("k", "bbdown,ffmpeg")).toBe(false);
    expect(firstShowingThisRun("other", "bbdown,ffmpeg")).toBe(true);
    expect(firstShowingThisRun("k", "bbdown")).toBe(true);
    expect(firstShowingThisRun("k", "bbdown")).toBe(false);
  });
});
