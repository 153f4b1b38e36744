import { act, fireEvent, render, screen } from "@testing-library/react";
import { useState } from "react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Tooltip, TooltipProvider } from "./Tooltip";

function Targets({ disabledB = false, labelA = "Alpha" }: { disabledB?: boolean; labelA?: string }) {
  return (
    <TooltipProvider>
      <Tooltip label={labelA}>
        <button type="button">a</button>
      </Tooltip>
      <Tooltip label="Beta" disabled={disabledB}>
        <button type="button">b</button>
      </Tooltip>
    </TooltipProvider>
  );
}

const tip = () => screen.queryByRole("tooltip");
const button = (name: string) => screen.getByRole("button", { name });
const move = (el: HTMLElement) => fireEvent.pointerMove(el, { pointerType: "mouse" });
const advance = (ms: number) => act(() => vi.advanceTimersByTime(ms));

describe("Tooltip", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it("opens after the pointer rests 300 ms, and a neighbour within 100 ms opens at once", () => {
    render(<Targets />);
    move(button("a"));
    advance(299);
    expect(tip()).toBeNull();
    advance(1);
    expect(tip()?.textContent).toBe("Alpha");
    expect(button("a").getAttribute("aria-describedby")).toBe(tip()?.id);

    fireEvent.pointerLeave(button("a"));
    expect(tip()).toBeNull();
    expect(button("a").hasAttribute("aria-describedby")).toBe(false);
    advance(50);
    move(button("b"));
    expect(tip()?.textContent).toBe("Beta");

    fireEvent.pointerLeave(button("b"));
    advance(150);
    move(button("a"));
    expect(tip()).toBeNull();
    fireEvent.pointerLeave(button("a"));
    advance(400);
    expect(tip()).toBeNull();
  });

  type Step = (el: HTMLElement) => void;
  const focus: Step = (el) => fireEvent.focus(el);
  const press: Step = (el) => fireEvent.pointerDown(el);
  it.each<[string, Step[], string | null]>([
    ["keyboard focus opens at once", [focus], "Alpha"],
    ["focus from a press does not open", [press, focus], null],
    ["a press closes", [focus, press], null],
    ["Escape closes", [focus, () => fireEvent.keyDown(document.body, { key: "Escape" })], null],
    ["leaving by Tab closes", [focus, (el) => fireEvent.blur(el)], null],
  ])("%s", (_name, steps, shown) => {
    render(<Targets />);
    for (const step of steps) act(() => step(button("a")));
    expect(tip()?.textContent ?? null).toBe(shown);
  });

  it("follows a new label while open, and shows nothing while disabled without replacing the target", () => {
    const { rerender } = render(<Targets />);
    fireEvent.focus(button("a"));
    rerender(<Targets labelA="Alpha 2" />);
    expect(tip()?.textContent).toBe("Alpha 2");

    const b = button("b");
    fireEvent.focus(b);
    expect(tip()?.textContent).toBe("Beta");
    rerender(<Targets labelA="Alpha 2" disabledB />);
    expect(tip()).toBeNull();
    expect(button("b")).toBe(b);
    fireEvent.focus(b);
    expect(tip()).toBeNull();
  });

  it("closes when its target goes away", () => {
    function Removable() {
      const [shown, setShown] = useState(true);
      return (
        <TooltipProvider>
          {shown && (
            <Tooltip label="Gone">
              <button type="button" onClick={() => setShown(false)}>
                x
              </button>
            </Tooltip>
          )}
        </TooltipProvider>
      );
    }
    render(<Removable />);
    fireEvent.focus(button("x"));
    expect(tip()).not.toBeNull();
    act(() => button("x").click());
    expect(tip()).toBeNull();
  });
});
