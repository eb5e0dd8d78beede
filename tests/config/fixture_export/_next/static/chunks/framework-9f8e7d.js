(function(){var framework=1;})();
