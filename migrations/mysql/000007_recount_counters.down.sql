DROP PROCEDURE IF EXISTS `recount_counters`;
