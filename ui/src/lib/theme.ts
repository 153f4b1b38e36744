import { useSyncExternalStore } from "react";
import { appWindow } from "@/lib/shell";
import { readStorage, writeStorage } from "@/lib/storage";

export type ColorScheme = "light" | "dark" | "auto";
export type ResolvedColorScheme = "light" | "dark";

export const COLOR_SCHEME_KEY = "tessary:color-scheme";
export const LEGACY_COLOR_SCHEME_KEY = "mantine-color-scheme-value";
const DARK_QUERY = "(prefers-color-scheme: dark)";

function isScheme(value: unknown): value is ColorScheme {
  return value === "light" || value === "dark" || value === "auto";
}

export function readStoredColorScheme(): ColorScheme {
  const stored = readStorage(COLOR_SCHEME_KEY);
  if (isScheme(stored)) return stored;
  const legacy = readStorage(LEGACY_COLOR_SCHEME_KEY);
  if (isScheme(legacy)) {
    writeStorage(COLOR_SCHEME_KEY, legacy);
    return legacy;
  }
  return "light";
}

export function resolveColorScheme(scheme: ColorScheme, systemPrefersDark: boolean): ResolvedColorScheme {
  if (scheme === "auto") return systemPrefersDark ? "dark" : "light";
  return scheme;
}

function darkQuery(): MediaQueryList | null {
  try {
    return typeof window !== "undefined" && window.matchMedia ? window.matchMedia(DARK_QUERY) : null;
  } catch {
    return null;
  }
}

interface ThemeSnapshot {
  colorScheme: ColorScheme;
  resolvedColorScheme: ResolvedColorScheme;
}

let current: ColorScheme = readStoredColorScheme();
let systemDark = darkQuery()?.matches ?? false;
let snapshot: ThemeSnapshot = { colorScheme: current, resolvedColorScheme: resolveColorScheme(current, systemDark) };
const subscribers = new Set<() => void>();
let following = false;

function notify(): void {
  snapshot = { colorScheme: current, resolvedColorScheme: snapshot.resolvedColorScheme };
  subscribers.forEach((fn) => fn());
}

export function applyColorScheme(scheme: ColorScheme, systemPrefersDark: boolean): void {
  const resolved = resolveColorScheme(scheme, systemPrefersDark);
  snapshot = { colorScheme: current, resolvedColorScheme: resolved };
  if (typeof document !== "undefined") document.documentElement.classList.toggle("dark", resolved === "dark");
}

export function setColorScheme(scheme: ColorScheme): void {
  if (scheme === current) return;
  current = scheme;
  writeStorage(COLOR_SCHEME_KEY, scheme);
  applyColorScheme(scheme, systemDark);
  notify();
}

export function getColorScheme(): ColorScheme {
  return current;
}

/** Applies the current scheme and follows the system preference from then on. */
export function initColorScheme(): void {
  applyColorScheme(current, systemDark);
  if (following) return;
  const query = darkQuery();
  if (!query) return;
  following = true;
  query.addEventListener("change", (e) => {
    systemDark = e.matches;
    applyColorScheme(current, systemDark);
    notify();
  });
}

export function applyWindowTheme(scheme: ColorScheme): void {
  appWindow.setTheme(scheme === "auto" ? null : scheme).catch(() => {});
}

function subscribe(fn: () => void): () => void {
  subscribers.add(fn);
  return () => subscribers.delete(fn);
}

export function useColorScheme(): ThemeSnapshot & { setColorScheme: (scheme: ColorScheme) => void } {
  const s = useSyncExternalStore(
    subscribe,
    () => snapshot,
    () => snapshot,
  );
  return { ...s, setColorScheme };
}

/** Re-reads storage and the system preference (tests). */
export function resetColorSchemeForTests(): void {
  current = readStoredColorScheme();
  systemDark = darkQuery()?.matches ?? false;
  snapshot = { colorScheme: current, resolvedColorScheme: resolveColorScheme(current, systemDark) };
}
