// ESLint's settings for the map page's scripts (mapview/web): the built-in
// map's ES modules, the script added to the AMap page, and the unit tests
// that Node runs. `npx eslint mapview/web` must pass without a warning.
'use strict';

const js = require('@eslint/js');

// What the page's scripts may use of the browser besides the language's own.
const kBrowser = {
  window: 'readonly',
  document: 'readonly',
  console: 'readonly',
  fetch: 'readonly',
  URLSearchParams: 'readonly',
};

// Shared by every script: mistakes, not style.
const kRules = {
  'eqeqeq': 'error',
  'no-empty-function': 'error',  // no silent handler: a failure is told
  'no-implicit-coercion': 'error',
  'no-shadow': 'error',
  'no-unused-vars': ['error', {args: 'after-used', caughtErrors: 'none'}],
  'prefer-const': 'error',
};

module.exports = [
  js.configs.recommended,
  {
    files: ['mapview/web/js/**/*.js'],
    languageOptions: {ecmaVersion: 2022, sourceType: 'module', globals: kBrowser},
    rules: Object.assign({'no-var': 'error'}, kRules),
  },
  {
    // Runs in the AMap page as it is written, beside its own globals.
    files: ['mapview/web/amap_markers.js'],
    languageOptions: {
      ecmaVersion: 2017,
      sourceType: 'script',
      globals: Object.assign({
        AMap: 'readonly',
        drawpoint: 'writable',
        map: 'readonly',
        markers: 'readonly',
        postdata: 'readonly',
      }, kBrowser),
    },
    rules: kRules,
  },
  {
    files: ['mapview/web/tests/**/*.js'],
    languageOptions: {
      ecmaVersion: 2022,
      sourceType: 'module',
      globals: {AbortController: 'readonly', URLSearchParams: 'readonly', console: 'readonly', setTimeout: 'readonly'},
    },
    rules: Object.assign({'no-var': 'error'}, kRules),
  },
];
