// Asks one question through Node's dns.Resolver (c-ares) and prints the answer's data, one
// item a line, or the error code c-ares gives (ENODATA, ENOTFOUND, ESERVFAIL, EBADRESP, ...).
// Usage: node cares.js SERVER NAME A|AAAA|MX
const dns = require("node:dns");

const [server, name, type] = process.argv.slice(2);
const resolver = new dns.Resolver({ timeout: 3000, tries: 1 });
resolver.setServers([server]);
resolver.resolve(name, type, (error, records) => {
  if (error) {
    console.log(error.code);
    return;
  }
  for (const record of records) {
    console.log(typeof record === "string" ? record : `${record.priority} ${record.exchange}`);
  }
});
