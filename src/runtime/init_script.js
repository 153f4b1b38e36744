// Injected by the shell into every page of its own.
(() => {
  "use strict";
  if (window.__TESSARY__) return;

  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.tessary;

  // Invokes a command or a shell built-in; resolves with its answer, rejects with its failure.
  function invoke(cmd, args) {
    if (!channel) return Promise.reject("the shell is not reachable from this page");
    let message;
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      message = JSON.stringify({ cmd: String(cmd), raw: true });
    } else {
      message = JSON.stringify({ cmd: String(cmd), args: args === undefined ? {} : args });
    }
    // The shell answers with the reply envelope as the message's error text (a script value would
    // have to belong to WebKit's script context of the moment the answer is ready).
    return channel.postMessage(message).then(
      () => {
        throw "the shell gave no answer";
      },
      (error) => {
        let reply;
        try {
          reply = JSON.parse(error && error.message);
        } catch {
          throw String(error);
        }
        if (reply.ok) return reply.value;
        throw reply.error;
      },
    );
  }

  // Event frames from the shell, handed to every subscriber; kept until the first one subscribes.
  const subscribers = new Set();
  const early = [];
  function onEvent(frame) {
    if (subscribers.size === 0) {
      if (early.length < 1000) early.push(frame);
      return;
    }
    for (const fn of Array.from(subscribers)) {
      try {
        fn(frame);
      } catch (e) {
        console.error(e);
      }
    }
  }
  function subscribe(fn) {
    subscribers.add(fn);
    if (subscribers.size === 1) for (const frame of early.splice(0)) onEvent(frame);
    return () => subscribers.delete(fn);
  }

  Object.defineProperty(window, "__TESSARY__", {
    value: Object.freeze({ invoke, onEvent, subscribe }),
    writable: false,
    configurable: false,
  });

  // Links that open a new window (or are clicked with Ctrl or Shift) go to the system's handler.
  const external = new Set(["http:", "https:", "mailto:", "tel:"]);
  window.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.altKey || event.metaKey) return;
    const link = event.composedPath().find((el) => el instanceof HTMLAnchorElement && el.href);
    if (!link) return;
    if (link.target !== "_blank" && !event.ctrlKey && !event.shiftKey) return;
    let protocol;
    try {
      protocol = new URL(link.href).protocol;
    } catch {
      return;
    }
    if (!external.has(protocol)) return;
    event.preventDefault();
    invoke("plugin:opener|open_url", { url: link.href }).catch((e) => console.error(e));
  });
})();
