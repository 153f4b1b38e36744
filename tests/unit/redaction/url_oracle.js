// Reads a JSON array of texts from argv[2]; writes, for each, what Node's URL and
// URLSearchParams make of it and the URL masking rule built on them.
'use strict';
const fs = require('fs');

const SECRET = new Set(['token', 'passwd', 'apikey', 'secret', 'cookie', 'passkey', 'authkey',
  'api_key', 'password', 'sessdata', 'bili_jct', 'access_token', 'refresh_token', 'authorization']);

function redactOne(text, nested) {
  let u;
  try { u = new URL(text); } catch { return text; }
  let changed = false;
  if (u.username !== '' || u.password !== '') {
    u.username = '***';
    u.password = '';
    changed = true;
  }
  const magnet = u.protocol === 'magnet:';
  const query = u.search.startsWith('?') ? u.search.slice(1) : '';
  let queryChanged = false;
  const pairs = [...new URLSearchParams(query)].map(([name, value]) => {
    const norm = name.replace(/[A-Z]/g, (c) => c.toLowerCase()).replace(/-/g, '_');
    let v = value;
    if (norm === 'tr' && magnet && !nested) v = redactOne(value, true);
    else if (SECRET.has(norm)) v = '***';
    if (v !== value) queryChanged = true;
    return [name, v];
  });
  if (queryChanged) {
    u.search = new URLSearchParams(pairs).toString();
    changed = true;
  }
  return changed ? u.href : text;
}

const inputs = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const out = inputs.map((s) => {
  let href = null;
  try { href = new URL(s).href; } catch { /* refused */ }
  const form = [...new URLSearchParams(s)];
  return { href, form, formSerialized: new URLSearchParams(form).toString(), redacted: redactOne(s, false) };
});
fs.writeFileSync(process.argv[3], JSON.stringify(out));
