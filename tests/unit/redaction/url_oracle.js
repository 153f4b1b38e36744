// Reads a JSON array of [input, masked] pairs from argv[2]; writes, for each, what Node's URL and
// URLSearchParams make of the input, and how they read the input and its masked copy.
'use strict';
const fs = require('fs');

function pairsOf(text) {
  return [...new URLSearchParams(text)];
}

// An address as Node reads it: where it points, its credentials, and the pairs of its query and
// fragment, with the credentials and pairs of an address held by a query value.
function reading(text, nested) {
  let u;
  try { u = new URL(text); } catch { return null; }
  const query = pairsOf(u.search.startsWith('?') ? u.search.slice(1) : '');
  const out = {
    protocol: u.protocol,
    host: u.host,
    username: u.username,
    password: u.password,
    query,
    fragment: pairsOf(u.hash.startsWith('#') ? u.hash.slice(1) : ''),
  };
  if (nested) out.nested = query.map(([, value]) => reading(value, false)).filter((r) => r !== null);
  return out;
}

const inputs = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const out = inputs.map(([s, masked]) => {
  let href = null;
  try { href = new URL(s).href; } catch { /* refused */ }
  const form = pairsOf(s);
  return {
    href,
    form,
    formSerialized: new URLSearchParams(form).toString(),
    original: reading(s, false),
    masked: reading(masked, true),
  };
});
fs.writeFileSync(process.argv[3], JSON.stringify(out));
