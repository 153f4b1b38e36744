// Browser storage with every error swallowed: reads fall back to null, writes are skipped.

export function readStorage(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeStorage(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // storage disabled, full or denied
  }
}

// This run's storage: it survives a reload of the page (and a page restored after its web process
// ended) but not the end of the program.
export function readSessionStorage(key: string): string | null {
  try {
    return window.sessionStorage.getItem(key);
  } catch {
    return null;
  }
}

export function writeSessionStorage(key: string, value: string): void {
  try {
    window.sessionStorage.setItem(key, value);
  } catch {
    // storage disabled, full or denied
  }
}

/**
 * True the first time a notice with this content is asked for in this run; marks it shown. A
 * notice whose content changed (another tool missing, say) counts as new.
 */
export function firstShowingThisRun(key: string, content: string): boolean {
  if (readSessionStorage(key) === content) return false;
  writeSessionStorage(key, content);
  return true;
}
