// Runs the compiled client against a server: node run.mjs DIST_DIR BASE_URL SIGN_SECRET ACCOUNT PASSWORD
const [dist, baseUrl, signSecret, account, password] = process.argv.slice(2);
const { exercise } = await import(new URL(`file://${dist}/client.js`));
try {
  for (const line of await exercise({ baseUrl, signSecret, account, password })) console.log(line);
} catch (e) {
  console.error(`FAIL: ${e.message}`);
  process.exit(1);
}
