// The schema of the record (docs/record.schema.json) and a validator for it (ajv): every suite
// checks each record a run printed against it.
import { readFileSync } from 'node:fs';
import path from 'node:path';
import Ajv2020 from 'ajv/dist/2020.js';
import { repoRoot } from './environments.js';

export const schemaFile = path.join(repoRoot, 'docs', 'record.schema.json');
export const schema = JSON.parse(readFileSync(schemaFile, 'utf8'));

// strict: a keyword the validator does not know, or one it cannot apply, is an error of the
// schema, not something silently ignored.
const validate = new Ajv2020({ allErrors: true, strict: true }).compile(schema);

// What is wrong with a record by the schema, one text per failed rule; empty when it holds.
export function schemaProblems(record) {
  if (validate(record)) return [];
  return validate.errors.map((e) => `${e.instancePath || '(record)'} ${e.message}${e.params ? ` ${JSON.stringify(e.params)}` : ''}`);
}
