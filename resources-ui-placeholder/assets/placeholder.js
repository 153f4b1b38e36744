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
