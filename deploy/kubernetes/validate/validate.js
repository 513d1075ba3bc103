// Checks Kubernetes manifests against the API schemas bundled in kubernetes-models, offline.
// Usage: node validate.js FILE...; prints one line per object and exits 1 on the first failure.
"use strict";
const fs = require("fs");
const YAML = require("yaml");

// apiVersion "apps/v1" lives in kubernetes-models/apps/v1, "v1" in kubernetes-models/v1.
function modelFor(apiVersion, kind) {
  const module = require(`kubernetes-models/${apiVersion}`);
  if (!module[kind]) throw new Error(`no schema for ${apiVersion} ${kind}`);
  return module[kind];
}

let failed = false;
for (const file of process.argv.slice(2)) {
  for (const doc of YAML.parseAllDocuments(fs.readFileSync(file, "utf8"))) {
    if (doc.errors.length) {
      console.error(`${file}: ${doc.errors[0].message}`);
      failed = true;
      continue;
    }
    const object = doc.toJS();
    const label = `${file}: ${object.apiVersion} ${object.kind} ${object.metadata?.name}`;
    try {
      const Model = modelFor(object.apiVersion, object.kind);
      new Model(object).validate();
      console.log(`${label}: valid`);
    } catch (error) {
      console.error(`${label}: ${error.message}`);
      failed = true;
    }
  }
}
process.exit(failed ? 1 : 0);
