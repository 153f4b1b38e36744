import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { applyLanguage, initI18n } from "@/i18n";
import { musicOutputPlaceholder, outputDirectoryHint } from "./outputFolder";
import { dialogTitle, dialog } from "./shell";
import { setTransport } from "./shell/transport";
import { createFakeTransport } from "@/test/fakeTransport";

beforeAll(() => initI18n("en"));
afterAll(() => applyLanguage("en"));

describe("what a blank output folder means", () => {
  it.each([
    [
      "en",
      null,
      "Saved to the Tessary folder in your system Downloads folder by default",
      "Leave empty to save to Downloads/Tessary",
    ],
    [
      "en",
      "   ",
      "Saved to the Tessary folder in your system Downloads folder by default",
      "Leave empty to save to Downloads/Tessary",
    ],
    [
      "en",
      " /srv/media & more ",
      "Saved to /srv/media & more by default, the output folder chosen in Settings",
      "Leave empty to save to /srv/media & more",
    ],
    ["zh", "/srv/媒体", "默认保存到 /srv/媒体，即设置中选择的输出文件夹", "留空则保存到 /srv/媒体"],
  ] as const)("in %s with the default folder %j", async (language, folder, hint, placeholder) => {
    await applyLanguage(language);
    expect(outputDirectoryHint(folder)).toBe(hint);
    expect(musicOutputPlaceholder(folder)).toBe(placeholder);
  });
});

describe("the file chooser's title", () => {
  it("is sent in the interface's language when the page names none, and kept when it does", async () => {
    const fake = createFakeTransport({ "plugin:dialog|open": null, "plugin:dialog|save": null });
    setTransport(fake);
    await applyLanguage("zh");
    await dialog.open({ directory: true });
    await dialog.open({ multiple: true });
    await dialog.save({ defaultPath: "/tmp/a.txt" });
    await dialog.open({ title: "Own title" });
    const titles = fake.calls.map((c) => (c.args as { options: { title: string } }).options.title);
    expect(titles).toEqual(["选择文件夹", "选择文件", "另存为", "Own title"]);
    await applyLanguage("en");
    expect(dialogTitle({})).toBe("Choose a file");
  });
});
