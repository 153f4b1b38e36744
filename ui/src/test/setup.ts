import { afterEach } from "vitest";
import { setTransport } from "@/lib/shell/transport";

afterEach(() => {
  setTransport(null);
  window.localStorage.clear();
});
