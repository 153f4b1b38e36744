// Calls app_settings through whichever transport the shell offers and shows the answer.
const out = document.getElementById("settings");
async function invoke(cmd, args = {}) {
  if (window.__TESSARY__ && window.__TESSARY__.invoke) return window.__TESSARY__.invoke(cmd, args);
  const token = new URLSearchParams(location.search).get("ipc");
  const res = await fetch("http://ipc.localhost/invoke", {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-Tessary-Token": token ?? "" },
    body: JSON.stringify({ cmd, args }),
  });
  const reply = await res.json();
  if (!reply.ok) throw reply.error;
  return reply.value;
}
invoke("app_settings").then(
  (value) => { out.textContent = JSON.stringify(value, null, 2); },
  (error) => { out.textContent = String(error); },
);
// A button for end-to-end tests: each click asks again and shows the answer.
const answer = document.getElementById("answer");
let clicks = 0;
document.getElementById("ask-settings").addEventListener("click", () => {
  const n = ++clicks;
  invoke("app_settings").then(
    (value) => { answer.textContent = `answer ${n}: ${JSON.stringify(value)}`; },
    (error) => { answer.textContent = `failure ${n}: ${String(error)}`; },
  );
});
