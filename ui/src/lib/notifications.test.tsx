import { describe, expect, it, vi } from "vitest";
import { isValidElement } from "react";

vi.mock("sonner", () => {
  const fn = vi.fn(() => "toast-id");
  return {
    toast: Object.assign(fn, {
      success: vi.fn(() => 1),
      warning: vi.fn(() => 2),
      error: vi.fn(() => 3),
      info: vi.fn(() => 4),
      dismiss: vi.fn(),
    }),
  };
});

import { toast } from "sonner";
import { notifications, toastDuration, toastRequest } from "./notifications";

describe("notifications", () => {
  it.each([
    ["green", "success", 3000, "--success"],
    ["teal", "success", 3000, "--success"],
    ["yellow", "warning", 5000, "--warning"],
    ["red", "error", 10000, "--destructive"],
    ["blue", "info", 4000, "--info"],
    [undefined, "info", 4000, "--info"],
    ["purple", "info", 4000, "--info"],
  ])("color %s is a %s toast of %i ms bordered with %s", (color, kind, duration, token) => {
    const { kind: k, options } = toastRequest({ color, message: "m" });
    expect(k).toBe(kind);
    expect(options.duration).toBe(duration);
    expect(options.style).toEqual({ borderLeft: `2px solid var(${token})` });
    expect(isValidElement(options.icon)).toBe(true);
  });

  it.each([
    [{ color: "red", autoClose: true }, 4000],
    [{ color: "red", autoClose: false }, Infinity],
    [{ color: "green", autoClose: 1234 }, 1234],
    [{ color: "red", autoClose: undefined }, 10000],
  ])("autoClose of %o gives %s ms", (request, ms) => {
    expect(toastDuration(request)).toBe(ms);
  });

  it("keeps the caller's style and drops the border when an icon is given", () => {
    const icon = <span>i</span>;
    const { options } = toastRequest({ color: "red", icon, style: { width: 10 } });
    expect(options.icon).toBe(icon);
    expect(options.style).toEqual({ width: 10 });
    const plain = toastRequest({ color: "red", style: { width: 10 } });
    expect(plain.options.style).toEqual({ width: 10, borderLeft: "2px solid var(--destructive)" });
  });

  it("uses the message as the text of a toast without a title", () => {
    const untitled = toastRequest({ color: "red", message: "Command x not found" });
    expect(untitled.title).toBe("Command x not found");
    expect(untitled.options.description).toBeUndefined();
    const titled = toastRequest({ title: "T", message: "M" });
    expect(titled.title).toBe("T");
    expect(titled.options.description).toBe("M");
  });

  it("passes id, className and the dismissal callback on", () => {
    const onClose = vi.fn();
    const { options } = toastRequest({ id: "x", className: "c", onClose });
    expect(options.id).toBe("x");
    expect(options.className).toBe("c");
    options.onDismiss?.({} as never);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("shows through sonner by kind and hides by id", () => {
    expect(notifications.show({ color: "red", message: "boom" })).toBe(3);
    expect(toast.error).toHaveBeenCalledWith("boom", expect.objectContaining({ duration: 10000 }));
    notifications.hide(3);
    expect(toast.dismiss).toHaveBeenCalledWith(3);
  });
});
